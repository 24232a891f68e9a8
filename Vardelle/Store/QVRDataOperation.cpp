/*
 * Hands the work to the default stack as a transaction and finishes the operation from whichever
 * callback the stack runs; both callbacks hold the operation, so it outlives the wait.
 */
#include "Vardelle/Store/QVRDataOperation.h"

#include "Platform/Store/DataStack.h"
#include "Platform/Store/StoreError.h"

namespace data_operation_detail {

plat::Result<void> run_transaction(const std::shared_ptr<QVRBaseOperation>& op, Work work) {
    const auto stack = plat::DataStack::default_stack();
    if (!stack)
        return plat::store_error(plat::StoreError::NoStorage,
                                 QStringLiteral("The note store has not been set up."));
    stack->perform([work = std::move(work)](plat::Transaction& transaction) { return work(transaction); },
                   [op](plat::Value value) { op->finish(std::move(value), std::nullopt, true); },
                   [op](const plat::Error& error) { op->finish(std::nullopt, error, true); });
    // Success here means the work was handed over, not that it was saved.
    return {};
}

} // namespace data_operation_detail
