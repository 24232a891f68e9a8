/*
 * Carries out the older layer's account check and its record operations on a cloud container. An
 * operation tests its inputs, starts an asynchronous call and ends later, when a callback calls
 * finish; a failed test returns its error at once instead. The base execute takes the container
 * from ck_status and passes it to run_on_database, so the status must hold a container before a
 * record operation runs. The answers of one call gather in a shared, locked object that outlives
 * the method which started it.
 */
#include "Vardelle/OperationKit/QVRCKOperations.h"

#include "Vardelle/Shell/QVRLogger.h"

#include <mutex>

plat::Error make_cloudkit_error(cloudkit_error error) {
    // Indexed by the value of the enum, so both lists must keep the same order:
    // missing_record_guid has the value 4 and takes the fifth name. A new error needs its name at
    // the same place here.
    static const char* const names[] = {"not_authenticated",  "missing_record",      "missing_record_name",
                                        "missing_identifier", "missing_record_guid", "missing_ck_status",
                                        "not_entitled"};
    return plat::Error(cloudkit_error_domain, int(error), QString::fromLatin1(names[int(error)]));
}

bool is_cloudkit_error(const std::optional<plat::Error>& error, cloudkit_error which) {
    // The codes are small numbers that other domains use too, so the domain has to match as well.
    return error && error->domain == cloudkit_error_domain && error->code == int(which);
}

QString QVRCKRecordIDObject::description() const {
    return QStringLiteral("<CKRecordID: %1; zoneID=%2:%3>").arg(id.name, id.zone.name, id.zone.owner);
}

namespace {

// The answers of one modify, collected until it finishes.
struct QVRCKModifyAnswer {
    // Guards the two fields below, whichever threads the callbacks arrive on.
    std::mutex lock;
    std::optional<plat::CloudError> item_error;
    std::optional<plat::CloudRecordID> deleted;
};

std::optional<plat::Error> ck_error_of(const std::optional<plat::CloudError>& item,
                                       const std::optional<plat::CloudError>& whole) {
    // The error of the single record goes first, as it is closer to the cause than the error of
    // the whole call.
    if (item)
        return item->to_error();
    if (whole)
        return whole->to_error();
    return std::nullopt;
}

} // namespace

plat::Result<void> QVRCKOperation::execute() {
    // Looked up when the operation runs, not when it is built, so a container put into the shared
    // status in between is found.
    const auto container = ck_status ? ck_status->ck_container : nullptr;
    if (!container)
        return make_cloudkit_error(cloudkit_error::not_authenticated);
    return run_on_database(container);
}

plat::Result<void> QVRCKOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>&) {
    // A successful return does not end an operation; finish does, so even this empty version has
    // to call it.
    finish(std::nullopt, std::nullopt, true);
    return {};
}

// Replaces execute rather than run_on_database, because the base version would refuse to run
// without the very container that this check is there to provide. If the status already holds one,
// that is the result and no request is made.
plat::Result<void> QVRCKAuthOperation::execute() {
    if (ck_status && ck_status->ck_container) {
        finish(plat::Value(std::make_shared<QVRCKContainerObject>(ck_status->ck_container)), std::nullopt,
               true);
        return {};
    }
    // An unset is_entitled counts as not entitled. The test stands before make_container, so no
    // container is made for a build that may not use it.
    if (!is_entitled || !is_entitled())
        return make_cloudkit_error(cloudkit_error::not_entitled);
    if (!identifier)
        return make_cloudkit_error(cloudkit_error::missing_identifier);
    const auto container = make_container ? make_container(*identifier) : nullptr;
    if (!container) {
        // No server answers for the container: the check ends without one.
        finish(std::nullopt, std::nullopt, true);
        return {};
    }
    // The callback holds the container as well as the operation, so both live until the account's
    // answer arrives.
    const auto self = std::static_pointer_cast<QVRCKAuthOperation>(shared_from_this());
    container->account_status([self, container](plat::CloudResult<plat::CloudAccountStatus> answer) {
        // A failed request passes on its own error, a status other than available becomes
        // not_authenticated, and only available yields the container.
        if (!answer.ok()) {
            QVRLogger::app_log().error(QStringLiteral("CK authenticate ") + answer.error().description);
            self->finish(std::nullopt, answer.error().to_error(), true);
        } else if (answer.value() != plat::CloudAccountStatus::available) {
            QVRLogger::app_log().verbose(QStringLiteral("CK not authenticated ") +
                                         QString::number(int(answer.value())));
            self->finish(std::nullopt, make_cloudkit_error(cloudkit_error::not_authenticated), true);
        } else {
            self->finish(plat::Value(std::make_shared<QVRCKContainerObject>(container)), std::nullopt, true);
        }
    });
    return {};
}

plat::Result<void>
QVRCKSaveRecordOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>& database) {
    if (!record)
        return make_cloudkit_error(cloudkit_error::missing_record);
    // The finished callback holds self, which keeps the operation alive until the call ends.
    // shared_from_this needs an operation that is owned by a shared_ptr.
    const auto self = std::static_pointer_cast<QVRCKSaveRecordOperation>(shared_from_this());
    const auto answer = std::make_shared<QVRCKModifyAnswer>();
    plat::CloudModifyRecordsOperation op;
    op.records_to_save = {*record};
    op.record_saved = [answer](const plat::CloudRecordID&,
                               const plat::CloudResult<plat::CloudRecord>& saved) {
        std::lock_guard guard(answer->lock);
        if (!saved.ok())
            answer->item_error = saved.error();
    };
    // The record goes to finish even when an error goes with it, so a result alone does not prove
    // that the save worked. record must stay set until then, as it is read again here.
    op.finished = [self, answer](std::optional<plat::CloudError> whole) {
        // The error is copied out and the lock released before finish, so that whatever finish
        // sets off does not run under the lock.
        std::optional<plat::CloudError> item;
        {
            std::lock_guard guard(answer->lock);
            item = answer->item_error;
        }
        // The result is the record this operation was given, not the
        // server's copy of it.
        self->finish(plat::Value(std::make_shared<QVRCKRecordObject>(*self->record)),
                     ck_error_of(item, whole), true);
    };
    database->add(std::move(op));
    return {};
}

// Shared by both query operations. It reads record_name without a check, so callers test it first.
// It returns once the query is handed over; the result comes later through finish.
void QVRCKGetRecordsOperation::query(const std::shared_ptr<plat::CloudContainer>& database,
                                     QList<plat::CloudQueryFilter> filters) {
    const auto self = std::static_pointer_cast<QVRCKGetRecordsOperation>(shared_from_this());
    struct Received {
        std::mutex lock;
        plat::ValueList records;
    };
    const auto received = std::make_shared<Received>();
    plat::CloudQueryOperation op;
    op.zone = zone;
    op.record_type = *record_name;
    op.filters = std::move(filters);
    op.results_limit = 0; // as many as the server returns
    op.record_matched = [received](const plat::CloudRecordID&,
                                   const plat::CloudResult<plat::CloudRecord>& r) {
        // A record that arrives as an error is left out, and its error is not passed on, so the
        // result can hold fewer records than matched.
        if (!r.ok())
            return;
        std::lock_guard guard(received->lock);
        received->records.append(plat::Value(std::make_shared<QVRCKRecordObject>(r.value())));
    };
    op.finished = [self, received](std::optional<plat::CloudError> error) {
        plat::ValueList records;
        {
            std::lock_guard guard(received->lock);
            records = received->records;
        }
        // An error does not discard the list: the records received before it are passed along with
        // it.
        self->finish(plat::Value(std::move(records)), ck_error_of(std::nullopt, error), true);
    };
    database->add(std::move(op));
}

plat::Result<void>
QVRCKGetRecordsOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>& database) {
    if (!record_name)
        return make_cloudkit_error(cloudkit_error::missing_record_name);
    // Without filters, the record type and the zone alone select the records.
    query(database, {});
    return {};
}

plat::Result<void>
QVRCKGetRecordOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>& database) {
    if (!record_name)
        return make_cloudkit_error(cloudkit_error::missing_record_name);
    // Only an unset predicate is refused. An empty list passes and then filters nothing, as in the
    // base class.
    if (!predicate)
        return make_cloudkit_error(cloudkit_error::missing_record_guid);
    query(database, *predicate);
    return {};
}

plat::Result<void>
QVRCKDeleteRecordOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>& database) {
    if (!record)
        return make_cloudkit_error(cloudkit_error::missing_record);
    // Only the record's ID matters, here and in the call below; its fields are not looked at.
    const QVRCKRecordIDObject id(record->record_id);
    QVRLogger::app_log().verbose(QStringLiteral("delete record ") + id.description());
    const auto self = std::static_pointer_cast<QVRCKDeleteRecordOperation>(shared_from_this());
    const auto answer = std::make_shared<QVRCKModifyAnswer>();
    plat::CloudModifyRecordsOperation op;
    op.record_ids_to_delete = {record->record_id};
    op.record_deleted = [answer](const plat::CloudRecordID& id,
                                 const std::optional<plat::CloudError>& error) {
        std::lock_guard guard(answer->lock);
        // The ID is noted only when the deletion brought no error. It later becomes the result, so
        // a failed deletion finishes without one.
        if (error)
            answer->item_error = error;
        else
            answer->deleted = id;
    };
    op.finished = [self, answer](std::optional<plat::CloudError> whole) {
        std::optional<plat::CloudError> item;
        std::optional<plat::CloudRecordID> deleted;
        {
            std::lock_guard guard(answer->lock);
            item = answer->item_error;
            deleted = answer->deleted;
        }
        std::optional<plat::Value> result;
        if (deleted)
            result = plat::Value(std::make_shared<QVRCKRecordIDObject>(*deleted));
        self->finish(result, ck_error_of(item, whole), true);
    };
    database->add(std::move(op));
    return {};
}

plat::Result<void>
QVRCKDeleteRecordsOperation::run_on_database(const std::shared_ptr<plat::CloudContainer>&) {
    if (!records)
        return make_cloudkit_error(cloudkit_error::missing_record);
    QVRLogger::app_log().verbose(QStringLiteral("delete records ") + QString::number(records->size()));
    OperationList children;
    for (const plat::CloudRecord& r : *records) {
        auto child = std::make_shared<QVRCKDeleteRecordOperation>();
        // Each child looks up the container in its own execute, so it needs the status too.
        child->ck_status = ck_status;
        child->record = r;
        // One failed deletion neither stops the others nor becomes this
        // operation's error.
        child->cancel_interrupt_chain = false;
        child->error_interrupt_chain = false;
        child->propagate_error_to_parent = false;
        children.push_back(std::move(child));
    }
    // An empty list starts no chain and counts as success: the operation finishes at once with
    // neither result nor error.
    if (children.empty()) {
        finish(std::nullopt, std::nullopt, true);
        return {};
    }
    run_chain(children, chain_mode::op_none);
    return {};
}
