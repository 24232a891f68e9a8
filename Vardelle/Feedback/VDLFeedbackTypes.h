#pragma once

#include "Platform/Foundation/Value.h"
#include "Platform/Text/Image.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// One message of the feedback conversation's history, identified by `ts`.
struct VDLFeedbackEntry {
    QString text;
    std::int64_t imageCount = 0;
    std::optional<bool> ok;
    // Milliseconds since 1970 when sent; also the report id in the outbox.
    double ts = 0;
    std::optional<QString> err;
    std::optional<bool> queued;

    // The stored form: "text", "imageCount", "ts", and "ok", "err" and
    // "queued" only when they have a value.
    plat::Value to_value() const;
    // None unless "text" is a string, "imageCount" an integer and "ts" a
    // number; other members are ignored.
    static std::optional<VDLFeedbackEntry> from_value(const plat::Value& value);

    friend bool operator==(const VDLFeedbackEntry&, const VDLFeedbackEntry&) = default;
};

// One attachment waiting in the composer; never stored.
struct VDLFeedbackAttachment {
    QUuid id = QUuid::createUuid();
    QString name; // the file name sent
    QString mime; // the MIME type sent
    QByteArray data;
    std::optional<plat::Image> preview;
    bool isArchive = false; // packed into a single-file zip
    std::optional<QString> note;
    bool isVideo = false;
    std::optional<double> duration; // seconds
};

// A video being compressed for the composer.
struct VDLVideoJob {
    QUuid id = QUuid::createUuid();
    QString name;
    double progress = 0; // 0 to 1
};

// Why an attachment was refused; the description is what the user reads.
struct VDLAttachError {
    QString description;
};
