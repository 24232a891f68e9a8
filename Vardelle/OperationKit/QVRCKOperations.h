#pragma once

// The older layer's small operations on the cloud database, on the
// operation kit: the account check that the launch runs once, and five
// record operations in the private database (save one record, query the
// records of a type, query with a filter, delete several records, delete
// one) that nothing in the program runs. Each finishes through the kit's
// finish with a result (or none) and an error (or none); a precondition
// that fails ends the operation with a `cloudkit_error`.
//
// Results are values of the kit: records, record IDs and containers travel
// as objects (QVRCKRecordObject and its siblings), lists as arrays of them.
// The asset files of queried records live only while the query delivers
// them: a caller that keeps an asset copies it in the record's callback of
// its own, not from the result.

#include "Platform/Cloud/CloudContainer.h"
#include "Vardelle/OperationKit/QVRCloudKitManager.h"
#include "Vardelle/Store/QVRBaseOperation.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The errors of the older layer, without user texts. Their codes are their
// places in this list (domain "cloudkit_error").
enum class cloudkit_error {
    not_authenticated,
    missing_record,
    missing_record_name,
    missing_identifier,
    missing_record_guid,
    missing_ck_status,
    not_entitled,
};
inline const QString cloudkit_error_domain = QStringLiteral("cloudkit_error");
plat::Error make_cloudkit_error(cloudkit_error error);
bool is_cloudkit_error(const std::optional<plat::Error>& error, cloudkit_error which);

// The zone the older layer keeps its records in.
inline const plat::CloudZoneID QVRCKDefaultZone{QStringLiteral("_defaultZone"),
                                                plat::cloud_current_user_owner};

// Results of the operations, as values of the kit.
class QVRCKRecordObject : public plat::Object {
public:
    explicit QVRCKRecordObject(plat::CloudRecord r) : record(std::move(r)) {}
    QString class_name() const override { return QStringLiteral("CKRecord"); }
    plat::CloudRecord record;
};
class QVRCKRecordIDObject : public plat::Object {
public:
    explicit QVRCKRecordIDObject(plat::CloudRecordID i) : id(std::move(i)) {}
    QString class_name() const override { return QStringLiteral("CKRecordID"); }
    QString description() const override;
    plat::CloudRecordID id;
};
class QVRCKContainerObject : public plat::Object {
public:
    explicit QVRCKContainerObject(std::shared_ptr<plat::CloudContainer> c) : container(std::move(c)) {}
    QString class_name() const override { return QStringLiteral("CKContainer"); }
    std::shared_ptr<plat::CloudContainer> container;
};

// Runs `run_on_database` with the private database of `ck_status`'s
// container; without one, finishes with `not_authenticated`.
class QVRCKOperation : public QVRBaseOperation {
public:
    std::shared_ptr<QVRCKStatus> ck_status;

    plat::Result<void> execute() override;
    // Receives the container, whose private database the operation uses; a
    // failure returned ends the operation with it. The base finishes without
    // result and error.
    [[nodiscard]] virtual plat::Result<void>
    run_on_database(const std::shared_ptr<plat::CloudContainer>& database);
};

// Checks the account of the container `identifier` names, and finishes with
// that container when the account is available.
class QVRCKAuthOperation : public QVRCKOperation {
public:
    std::optional<QString> identifier;
    // Whether the build is entitled for the container; and how a container
    // is made (none: no server answers for it).
    std::function<bool()> is_entitled;
    std::function<std::shared_ptr<plat::CloudContainer>(const QString& identifier)> make_container;

    plat::Result<void> execute() override;
};

// Saves `record` (only if the server's copy is unchanged) and finishes with
// the operation's own record, never the server's copy.
class QVRCKSaveRecordOperation : public QVRCKOperation {
public:
    std::optional<plat::CloudRecord> record;
    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;
};

// Every record of the type `record_name` in `zone`, as many as the server
// returns in one batch, in the order received.
class QVRCKGetRecordsOperation : public QVRCKOperation {
public:
    std::optional<QString> record_name; // the record type
    plat::CloudZoneID zone = QVRCKDefaultZone;
    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;

protected:
    void query(const std::shared_ptr<plat::CloudContainer>& database, QList<plat::CloudQueryFilter> filters);
};

// The records of the type `record_name` that match every filter of
// `predicate`; a structured filter, never a predicate string.
class QVRCKGetRecordOperation : public QVRCKGetRecordsOperation {
public:
    std::optional<QList<plat::CloudQueryFilter>> predicate;
    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;
};

// Deletes one record by its ID; finishes with the deleted ID.
class QVRCKDeleteRecordOperation : public QVRCKOperation {
public:
    std::optional<plat::CloudRecord> record;
    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;
};

// Deletes each record through a child QVRCKDeleteRecordOperation, one after
// another; a failed deletion neither stops the next nor becomes this
// operation's error.
class QVRCKDeleteRecordsOperation : public QVRCKOperation {
public:
    std::optional<QList<plat::CloudRecord>> records;
    plat::Result<void> run_on_database(const std::shared_ptr<plat::CloudContainer>& database) override;
};
