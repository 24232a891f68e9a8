#pragma once

#include "Vardelle/Store/ApplicationErrors.h"
#include "Vardelle/Store/QVRBaseOperation.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace plat {
class Transaction;
}

namespace data_operation_detail {

using Work = std::function<plat::Result<plat::Value>(plat::Transaction&)>;

// Runs `work` in one transaction of the default store and finishes `op`
// with its value, or with the error of the work or of the save (nothing of
// the work is then saved). Fails at once when no store has been set up.
plat::Result<void> run_transaction(const std::shared_ptr<QVRBaseOperation>& op, Work work);

template <class T> struct is_shared_ptr : std::false_type {};
template <class U> struct is_shared_ptr<std::shared_ptr<U>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class U> struct is_optional<std::optional<U>> : std::true_type {};

// A body's value as an operation's result. An absent value (an empty
// optional, a null record) is still a result: the empty value.
template <class T> plat::Value as_result(T value) {
    if constexpr (is_optional<T>::value)
        return value ? as_result(std::move(*value)) : plat::Value();
    else if constexpr (is_shared_ptr<T>::value)
        return plat::Value(std::shared_ptr<plat::Object>(std::move(value)));
    else
        return plat::Value(std::move(value));
}

} // namespace data_operation_detail

// The operation every change of the note store is made on. Its body runs in
// exactly one transaction of the store, on the store's queue; the operation
// finishes with the body's value as result, or with the body's or the
// store's error and no result, in which case nothing the body did is saved.
//
// T is the type of the body's value; void gives the empty value as result.
// The end is reported on the queue the store reports on (the main queue), not
// on the queue that started the operation. A body must not hand records to
// other threads: callers pass zguids in and fetch again in the body.
template <class T> class QVRDataOperation : public QVROperation<T> {
public:
    using DataBlock = std::function<plat::Result<T>(plat::Transaction&)>;

    // When set, run in place of data_body().
    DataBlock data_block;

    virtual plat::Result<T> data_body(plat::Transaction&) {
        return make_error(operation_error::not_implemented);
    }

    // The transaction; a data operation changes its body, never this.
    plat::Result<void> execute() final {
        const auto self = std::static_pointer_cast<QVRDataOperation>(this->shared_from_this());
        auto queued = data_operation_detail::run_transaction(
            self, [self](plat::Transaction& transaction) -> plat::Result<plat::Value> {
                if (auto ready = self->before_body(transaction); !ready)
                    return ready.error();
                plat::Result<T> r =
                    self->data_block ? self->data_block(transaction) : self->data_body(transaction);
                if (!r)
                    return r.error();
                if constexpr (std::is_void_v<T>)
                    return plat::Value();
                else
                    return data_operation_detail::as_result(std::move(r).value());
            });
        if (queued)
            m_transaction_queued = true;
        return queued;
    }

protected:
    // Runs in the transaction before the body; an error ends the transaction
    // as the body's would.
    virtual plat::Result<void> before_body(plat::Transaction&) { return {}; }
    // Whether the body was handed to the store (the operation was not
    // cancelled or refused before its transaction). Main thread, once main()
    // has returned.
    bool transaction_queued() const { return m_transaction_queued; }

private:
    bool m_transaction_queued = false;
};
