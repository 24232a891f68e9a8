/*
 * Hands the launch work to a child operation; execute itself returns success.
 */
#include "Vardelle/Store/VDLStartOperation.h"

#include "Vardelle/Store/VDLInitUtility.h"

plat::Result<void> VDLStartOperation::execute() {
    run_chain({std::make_shared<VDLFirstInitDataOperation>()}, chain_mode::op_none);
    return {};
}
