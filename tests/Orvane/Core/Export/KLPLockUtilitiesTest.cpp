/*
 * Seals, opens and damages information records and lock passwords, and compares every result with
 * an envelope assembled or dissected here through OpenSSL. In a version 3 envelope the bytes run
 * in a fixed order: version, options, 8-byte encryption salt, 8-byte HMAC salt, 16-byte IV,
 * ciphertext from offset 34, 32-byte HMAC. The product code reads its passwords from the standard
 * defaults, so a test picks a password by storing a setting, and the fixture removes it
 * afterwards. Failures answer nullopt and leave their reason in the log, which a recording sink
 * collects for the tests to read.
 */
#include "Orvane/Core/Export/KLPLockUtilities.h"

#include "Orvane/Core/Utils/KLPLogger.h"
#include "Platform/Foundation/UserDefaults.h"
#include "tests/Support/ResultAssertions.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The envelope is rebuilt and taken apart here with the cipher primitives
// alone, so that the product code is checked against the layout rather than
// against itself.

namespace {

// The pointer borrows the array's buffer, so it holds only while that array lives and is not
// changed.
const unsigned char* u(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}
// Picked for arrays that are written to: data() detaches from any shared copy first, so filling
// the buffer cannot alter another QByteArray.
unsigned char* u(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}

// Both keys of an envelope come from this one derivation and differ only by the salt passed in. 32
// bytes need two 20-byte SHA-1 blocks, the second of them cut to 12.
QByteArray pbkdf2_sha1(const QByteArray& password, const QByteArray& salt) {
    QByteArray key(32, '\0');
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), u(salt), int(salt.size()), 10000,
                                EVP_sha1(), 32, u(key)),
              1);
    return key;
}

// The MAC is sized for SHA-256 beforehand, since HMAC writes its 32 bytes straight into the
// buffer.
QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data) {
    QByteArray mac(32, '\0');
    unsigned int length = 0;
    EXPECT_NE(
        HMAC(EVP_sha256(), key.constData(), int(key.size()), u(data), size_t(data.size()), u(mac), &length),
        nullptr);
    return mac;
}

// AES-256-CBC; a null array when the cipher refuses (a bad padding).
QByteArray aes_cbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& in,
                   bool padding) {
    // The smart pointer frees the context on the early return for a refused cipher as well as on
    // success.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    // One spare block leaves room for the padding: 16 bytes of plaintext encrypt to 32, because a
    // full block still gets a whole block of padding.
    QByteArray out(in.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    // Padding is switched after the init call, which sets up the context, and before any data.
    // With padding on, the final call checks the padding when decrypting; with it off, it fails
    // unless the input was whole blocks.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, u(key), u(iv), encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), u(out), &written, u(in), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), u(out) + written, &final_written) != 1)
        return {};
    // Update may hold bytes back for the final call. Encrypting 5 bytes writes 0 and then 16, so
    // the spare part of the buffer has to be cut off here.
    out.truncate(written + final_written);
    return out;
}

// One envelope, put together by hand. `password` holds the bytes the keys are
// derived from, already cut for version 2.
struct EnvelopeParts {
    // Version and options are raw byte values, not digits, and go into the envelope unchanged.
    char version = 3;
    char options = 1;
    QByteArray password;
    // The two salts differ, so that the encryption key and the HMAC key differ although they share
    // a password.
    QByteArray encryption_salt = QByteArray::fromHex("0001020304050607");
    QByteArray hmac_salt = QByteArray::fromHex("08090a0b0c0d0e0f");
    QByteArray iv = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f");
    QByteArray plaintext;
    bool padding = true; // false: whole blocks, encrypted as they are
};

// Nothing is checked here, so a test can produce envelopes the product code must refuse. The MAC
// comes last because it covers everything before it, header included. Ten bytes of plaintext give
// 34 + 16 + 32 = 82 bytes.
QByteArray build(const EnvelopeParts& p) {
    QByteArray envelope;
    envelope += p.version;
    envelope += p.options;
    envelope += p.encryption_salt + p.hmac_salt + p.iv;
    envelope += aes_cbc(true, pbkdf2_sha1(p.password, p.encryption_salt), p.iv, p.plaintext, p.padding);
    return envelope + hmac_sha256(pbkdf2_sha1(p.password, p.hmac_salt), envelope);
}

// Checks a version 3 envelope field by field and gives its plaintext; null
// when any check fails.
QByteArray take_apart(const QByteArray& envelope, const QByteArray& password) {
    // 66 is the 34-byte header plus the 32-byte HMAC, and at least one cipher block must lie
    // between them. A size of 98 leaves 32 bytes and passes; 83 leaves 17 and does not.
    if (envelope.size() < 82 || (envelope.size() - 66) % 16 != 0 || envelope[0] != 3 || envelope[1] != 1)
        return {};
    // The HMAC salt is the second one, at offset 10. The encryption salt at offset 2 is used only
    // once the MAC has matched.
    const QByteArray hmac_key = pbkdf2_sha1(password, envelope.mid(10, 8));
    if (hmac_sha256(hmac_key, envelope.first(envelope.size() - 32)) != envelope.last(32))
        return {};
    // The ciphertext starts behind the IV and stops before the MAC: in an envelope of 98 bytes it
    // is the 32 bytes from offset 34.
    return aes_cbc(false, pbkdf2_sha1(password, envelope.mid(2, 8)), envelope.mid(18, 16),
                   envelope.sliced(34, envelope.size() - 66), true);
}

// Keeps the text of each message in order of arrival. Readers must hold the same mutex as log(),
// as the fixture's two accessors do.
class RecordingSink final : public KLPLogSink {
public:
    void log(const KLPLogMessage& message) override {
        std::lock_guard lock(mutex);
        lines << message.text;
    }
    std::mutex mutex;
    QStringList lines;
};

// Gives each test an empty log and the default passwords. A test that stores a password need not
// restore it, since TearDown removes both settings.
class KLPLockUtilitiesTest : public ::testing::Test {
protected:
    // The standard defaults keep the folder of their first use, so one home
    // serves every test of this program.
    static void SetUpTestSuite() {
        // The order matters: the folder and the variable must be in place before standard() is
        // called, or the tests would work on another home.
        home = new QTemporaryDir;
        qputenv("LARKSPAN_HOME", home->path().toUtf8());
        plat::UserDefaults::standard().reload();
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the folder from disk, with whatever settings the
        // tests wrote there.
        qunsetenv("LARKSPAN_HOME");
        delete home;
        home = nullptr;
    }
    void SetUp() override {
        // A new sink per test keeps lines of an earlier test from satisfying a check on the last
        // log line.
        sink = std::make_shared<RecordingSink>();
        KLPLogger::shared().add_sink(sink);
    }
    void TearDown() override {
        KLPLogger::shared().remove_all_sinks();
        // Also runs after tests that stored nothing, so removing an absent key has to succeed.
        // EXPECT rather than ASSERT lets the second removal run even if the first fails.
        EXPECT_OK(defaults().remove(KLPLockUtilities::InfoPasswordKey));
        EXPECT_OK(defaults().remove(KLPLockUtilities::LockPassphraseKey));
    }

    static plat::UserDefaults& defaults() { return plat::UserDefaults::standard(); }
    // A failed ASSERT leaves only this function; the calling test goes on with the old value.
    static void set_setting(const QString& key, const QString& value) {
        ASSERT_OK(defaults().set(key, value));
    }
    // Returns a copy made under the lock. With nothing logged it is empty, so a search for an
    // error text in it fails as it should.
    QString last_log_line() {
        std::lock_guard lock(sink->mutex);
        return sink->lines.isEmpty() ? QString() : sink->lines.last();
    }
    QStringList log_lines() {
        std::lock_guard lock(sink->mutex);
        return sink->lines;
    }
    // Opens with util_uninfo, expecting the failure `error` in the log.
    void expect_refused(const QByteArray& envelope, const QString& error, const char* row) {
        // Comparing with nullopt tells a refusal from an empty plaintext, which is a valid result.
        EXPECT_EQ(KLPLockUtilities::util_uninfo(envelope), std::nullopt) << row;
        // The error must stand directly before the method's label, and only in the newest line, so
        // an earlier failure cannot pass for this one.
        EXPECT_TRUE(last_log_line().contains(" " + error + " util_uninfo "))
            << row << ": " << last_log_line().toStdString();
    }

    static inline QTemporaryDir* home = nullptr;
    std::shared_ptr<RecordingSink> sink;
};

// 25 ASCII characters make 25 UTF-8 bytes, so the cut that version 2 applies removes nothing and
// both versions derive the same keys.
const QString kTestPassword = QStringLiteral("test information password");

} // namespace

// The sizes follow 66 + 16 * (n / 16 + 1): 15 bytes fit one block and give 82, 16 bytes need a
// second block for padding and give 98, and 100 bytes take seven blocks and give 178.
TEST_F(KLPLockUtilitiesTest, SealedEnvelopesFollowTheLayout) {
    set_setting(KLPLockUtilities::InfoPasswordKey, kTestPassword);
    const struct {
        int plaintext_size;
        int envelope_size;
    } rows[] = {{0, 82}, {1, 82}, {5, 82}, {15, 82}, {16, 98}, {17, 98}, {32, 114}, {100, 178}};
    for (const auto& row : rows) {
        QByteArray plaintext(row.plaintext_size, '\0');
        for (int i = 0; i < plaintext.size(); ++i)
            plaintext[i] = char(i * 7 + 1);
        const auto envelope = KLPLockUtilities::util_info(plaintext);
        ASSERT_TRUE(envelope) << row.plaintext_size;
        EXPECT_EQ(envelope->size(), row.envelope_size) << row.plaintext_size;
        // Read once by the independent reader and once by the product code: a layout mistake made
        // alike in sealing and opening would pass the second check but not this one.
        EXPECT_EQ(take_apart(*envelope, kTestPassword.toUtf8()), plaintext) << row.plaintext_size;
        EXPECT_EQ(KLPLockUtilities::util_uninfo(*envelope), plaintext) << row.plaintext_size;
    }
}

TEST_F(KLPLockUtilitiesTest, EverySealDrawsNewSaltsAndIV) {
    const QByteArray plaintext("the same information");
    const auto first = KLPLockUtilities::util_info(plaintext);
    const auto second = KLPLockUtilities::util_info(plaintext);
    // The optionals are dereferenced from here on, so an empty one has to end the test now.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->mid(2, 8), second->mid(2, 8));     // encryption salt
    EXPECT_NE(first->mid(10, 8), second->mid(10, 8));   // HMAC salt
    EXPECT_NE(first->mid(18, 16), second->mid(18, 16)); // IV
    // Within one envelope the salts must differ too, otherwise both keys would be the same.
    EXPECT_NE(first->mid(2, 8), first->mid(10, 8));
    // Both still open, because the salts and the IV travel inside the envelope.
    EXPECT_EQ(KLPLockUtilities::util_uninfo(*first), plaintext);
    EXPECT_EQ(KLPLockUtilities::util_uninfo(*second), plaintext);
}

// Fixed envelopes under the default passwords, computed from the layout with
// the openssl command-line tool (kdf PBKDF2, enc, dgst -mac HMAC). They fail
// when the format drifts, and when a default password changes: note files
// written by earlier builds would no longer open.
TEST_F(KLPLockUtilitiesTest, KnownAnswersUnderTheDefaultPasswords) {
    const QByteArray info_envelope = QByteArray::fromHex(
        "0301000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f400edae123ea5f08c1ed4d727a3e3332"
        "bb83fd96b014e33974c98ccb6ad42e3617cdcd16c074bcb9d1a77dbb6f243da83f033ba3ed67c06c936eaa96eb90dd5e");
    // Salts, IV, version and options stay at the defaults of EnvelopeParts, which are those of the
    // fixed envelope. The 22 bytes of plaintext fill two blocks, 98 bytes in all.
    EnvelopeParts parts;
    parts.password = "L";
    parts.plaintext = "the information record";
    EXPECT_EQ(build(parts), info_envelope); // the builder of these tests agrees with the tool
    EXPECT_EQ(KLPLockUtilities::util_uninfo(info_envelope), QByteArray("the information record"));

    const QString lock_envelope =
        QStringLiteral("AwEgISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P/gQgry70FL+aDF8lANlZCX2gqsGq38v"
                       "5W6B/dK+AGSvSyYIP8EP/yAz1G0a0KiLYA==");
    EXPECT_EQ(KLPLockUtilities::util_unpass(lock_envelope), QStringLiteral("pässwörd"));

    // Each password opens only its own kind of envelope.
    EXPECT_EQ(KLPLockUtilities::util_unpass(info_envelope.toBase64()), std::nullopt);
    // Base64 is undone by hand here, as util_uninfo takes the raw envelope while util_unpass takes
    // text.
    EXPECT_EQ(KLPLockUtilities::util_uninfo(QByteArray::fromBase64(lock_envelope.toLatin1())), std::nullopt);
}

TEST_F(KLPLockUtilitiesTest, OpensEnvelopesBuiltByHand) {
    set_setting(KLPLockUtilities::InfoPasswordKey, kTestPassword);
    const struct {
        const char* name;
        char version;
        char options;
        QByteArray plaintext;
    } rows[] = {
        {"version 3", 3, 1, "hand-built"},
        {"version 2 with an ASCII password derives the same keys", 2, 1, "hand-built"},
        {"options bits beyond the password bit are left alone", 3, 0x03, "hand-built"},
        {"empty plaintext", 3, 1, ""},
        {"several blocks", 3, 1, QByteArray(70, 'x')},
    };
    for (const auto& row : rows) {
        EnvelopeParts parts;
        parts.version = row.version;
        parts.options = row.options;
        parts.password = kTestPassword.toUtf8();
        parts.plaintext = row.plaintext;
        // nullopt never equals a value, not even an empty array, so the row with the empty
        // plaintext passes only if the envelope really opened.
        EXPECT_EQ(KLPLockUtilities::util_uninfo(build(parts)), row.plaintext) << row.name;
    }
}

// Version 2 takes as many UTF-8 bytes of the password as the text has UTF-16 units; version 3
// takes them all. The two differ only for text beyond ASCII, hence the ü (one unit, two bytes) and
// the € (one unit, three bytes).
TEST_F(KLPLockUtilitiesTest, Version2CutsThePasswordBytesToItsUtf16Length) {
    const QString passphrase = QStringLiteral("Schlüssel-€"); // 11 UTF-16 units, 14 UTF-8 bytes
    set_setting(KLPLockUtilities::LockPassphraseKey, passphrase);
    const QByteArray full = passphrase.toUtf8();
    ASSERT_EQ(full.size(), 14);
    // The first ten characters take 11 bytes, so the cut drops exactly the three bytes of the €.
    const QByteArray cut = full.first(11);

    const struct {
        const char* name;
        char version;
        QByteArray key_bytes;
        bool opens;
    } rows[] = {
        {"version 2 keyed with the cut bytes", 2, cut, true},
        {"version 2 keyed with every byte", 2, full, false},
        {"version 3 keyed with every byte", 3, full, true},
        {"version 3 keyed with the cut bytes", 3, cut, false},
    };
    for (const auto& row : rows) {
        EnvelopeParts parts;
        parts.version = row.version;
        // build() derives from these bytes as they are, so each version is tried with both the
        // bytes it should use and those it should not.
        parts.password = row.key_bytes;
        parts.plaintext = QStringLiteral("geheim").toUtf8();
        const auto opened = KLPLockUtilities::util_unpass(QString::fromLatin1(build(parts).toBase64()));
        if (row.opens) {
            EXPECT_EQ(opened, QStringLiteral("geheim")) << row.name;
        } else {
            EXPECT_EQ(opened, std::nullopt) << row.name;
            // A wrong password shows as a MAC failure, never as a padding error, since the HMAC
            // key is derived from the same bytes.
            EXPECT_TRUE(last_log_line().contains(" HMAC Mismatch unpass ")) << row.name;
        }
    }
}

// Twenty bytes of plaintext give 98 bytes of envelope, so the loop flips one bit in the salts, the
// IV, the ciphertext and the MAC itself.
TEST_F(KLPLockUtilitiesTest, AnyChangedByteFromTheSaltsOnFailsTheHMAC) {
    const auto envelope = KLPLockUtilities::util_info("twenty bytes of info");
    ASSERT_TRUE(envelope);
    ASSERT_EQ(envelope->size(), 98);
    // The header is left to the cases below the loop: flipping the low bit of the options byte
    // would make it 0, which is refused as an unknown header before any MAC is computed.
    for (qsizetype offset = 2; offset < envelope->size(); ++offset) {
        QByteArray changed = *envelope;
        changed[offset] = char(changed[offset] ^ 0x01);
        expect_refused(changed, "HMAC Mismatch", qPrintable(QString("offset %1").arg(offset)));
    }
    // The header bytes are covered too: version 2 reads an ASCII password the
    // same way, and an extra options bit changes nothing but the MAC input.
    QByteArray as_version_2 = *envelope;
    // Version 2 is a known version, so this passes the header check and only the MAC can catch it.
    as_version_2[0] = 2;
    expect_refused(as_version_2, "HMAC Mismatch", "version 3 to 2");
    QByteArray extra_option = *envelope;
    extra_option[1] = 0x03;
    expect_refused(extra_option, "HMAC Mismatch", "options 1 to 3");
}

// Three limits are probed: under 34 bytes is too short for a header, from there on the part
// between header and HMAC must be at least one whole block, and version and options must be known.
// The sealed envelope has 82 bytes, so one byte less or more leaves 15 or 17 for the ciphertext.
TEST_F(KLPLockUtilitiesTest, RefusesUnknownHeadersAndImpossibleLengths) {
    const auto envelope = KLPLockUtilities::util_info("some info");
    ASSERT_TRUE(envelope);
    // Changes a copy, so the rows do not affect each other or the envelope that the length rows
    // are cut from.
    const auto with_byte = [&](int offset, char value) {
        QByteArray changed = *envelope;
        changed[offset] = value;
        return changed;
    };
    const struct {
        const char* name;
        QByteArray input;
        const char* error;
    } rows[] = {
        {"version 0", with_byte(0, 0), "Unknown header"},
        {"version 1", with_byte(0, 1), "Unknown header"},
        {"version 4", with_byte(0, 4), "Unknown header"},
        {"version 255", with_byte(0, char(0xff)), "Unknown header"},
        {"no password option", with_byte(1, 0), "Unknown header"},
        {"nothing", QByteArray(), "Envelope too short"},
        {"one byte", QByteArray(1, 3), "Envelope too short"},
        {"header less one byte", envelope->first(33), "Envelope too short"},
        {"header only", envelope->first(34), "Envelope length invalid"},
        {"header and HMAC, no block", envelope->first(34) + envelope->last(32), "Envelope length invalid"},
        {"one byte cut", envelope->first(envelope->size() - 1), "Envelope length invalid"},
        {"one byte added", *envelope + 'x', "Envelope length invalid"},
    };
    for (const auto& row : rows)
        expect_refused(row.input, row.error, row.name);
}

// A forged message must learn nothing from the padding: the HMAC is checked
// first, and only an authentic ciphertext is ever decrypted.
TEST_F(KLPLockUtilitiesTest, AuthenticatesBeforeDecrypting) {
    set_setting(KLPLockUtilities::InfoPasswordKey, kTestPassword);
    EnvelopeParts parts;
    parts.password = kTestPassword.toUtf8();
    // Encrypted without padding, these 16 bytes make a single block. Opening it expects a last
    // byte from 1 to 16 and finds 0.
    parts.plaintext = QByteArray(16, '\0'); // a last byte of 0 is no valid padding
    parts.padding = false;
    const QByteArray bad_padding = build(parts);

    // This error can only follow a matching MAC, so it proves that the envelope is authentic and
    // its padding alone is bad.
    expect_refused(bad_padding, "Decryption failed", "authentic, bad padding");
    QByteArray forged = bad_padding;
    // The last byte belongs to the MAC, so the ciphertext still carries the bad padding. The error
    // has to change to the MAC's all the same.
    forged[forged.size() - 1] = char(forged[forged.size() - 1] ^ 0x01);
    expect_refused(forged, "HMAC Mismatch", "forged, bad padding");
}

TEST_F(KLPLockUtilitiesTest, LockPasswordsComeBackExactly) {
    // Plain Base64 alphabet with padding at the end only: a stored password must contain no line
    // breaks or spaces.
    static const QRegularExpression base64("^[A-Za-z0-9+/]+={0,2}$");
    const QString passwords[] = {
        "",
        "a",
        "1234",
        "pässwörd",
        "密码🔒",
        QString(QChar(0xFEFF)) + "leading byte-order mark",
        "line\nbreak and\ttab",
        QString(200, QChar(u'é')),
    };
    // The null string stands for the default passphrase and comes first, because the custom one,
    // once set, stays for the rest of the test.
    for (const QString& custom : {QString(), QStringLiteral("another passphrase")}) {
        if (!custom.isEmpty())
            set_setting(KLPLockUtilities::LockPassphraseKey, custom);
        for (const QString& password : passwords) {
            const auto stored = KLPLockUtilities::util_pass(password);
            ASSERT_TRUE(stored) << password.toStdString();
            EXPECT_TRUE(base64.match(*stored).hasMatch()) << stored->toStdString();
            EXPECT_EQ(stored->size() % 4, 0);
            const qsizetype bytes = password.toUtf8().size();
            // Sizes count UTF-8 bytes, not characters: 200 times é is 400 bytes, which need 26
            // blocks, so 66 + 416 = 482.
            EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()).size(), 66 + 16 * (bytes / 16 + 1));
            // The match must be exact, so the leading U+FEFF has to come back as part of the
            // password and not be dropped as a byte-order mark.
            EXPECT_EQ(KLPLockUtilities::util_unpass(*stored), password) << password.toStdString();
        }
    }
}

TEST_F(KLPLockUtilitiesTest, UnreadableLockPasswordsAnswerNone) {
    const auto stored = KLPLockUtilities::util_pass("secret");
    ASSERT_TRUE(stored);
    // Seals any bytes under the passphrase in force here, so that the MAC and the padding pass and
    // only the UTF-8 check is left to fail.
    const auto lock_envelope_of = [](const QByteArray& plaintext) {
        EnvelopeParts parts;
        parts.password = "Larkspan-Lock";
        parts.plaintext = plaintext;
        return QString::fromLatin1(build(parts).toBase64());
    };
    const struct {
        const char* name;
        QString input;
        const char* error;
    } rows[] = {
        {"empty text", "", "Envelope too short"},
        {"not Base64", "not Base64!", "Invalid Base64"},
        {"a line break", stored->left(40) + "\n" + stored->mid(40), "Invalid Base64"},
        {"a space", stored->left(40) + " " + stored->mid(40), "Invalid Base64"},
        {"non-Latin letters", "Zm9v€", "Invalid Base64"},
        {"fewer bytes than a header", QString::fromLatin1(QByteArray(33, 3).toBase64()),
         "Envelope too short"},
        {"an information envelope", QString::fromLatin1(KLPLockUtilities::util_info("x").value().toBase64()),
         "HMAC Mismatch"},
        {"invalid UTF-8", lock_envelope_of("\xff\xfe"), "Invalid UTF-8"},
        {"UTF-8 cut inside a character", lock_envelope_of("ab\xc3"), "Invalid UTF-8"},
    };
    // The rows fail at successive stages: Base64, length, HMAC, then the decoding of the decrypted
    // bytes.
    for (const auto& row : rows) {
        EXPECT_EQ(KLPLockUtilities::util_unpass(row.input), std::nullopt) << row.name;
        EXPECT_TRUE(last_log_line().contains(QString(" %1 unpass ").arg(row.error)))
            << row.name << ": " << last_log_line().toStdString();
    }
    // A lone surrogate has no UTF-8 form: sealing it would store another
    // password than the one typed.
    EXPECT_EQ(KLPLockUtilities::util_pass(QString(QChar(0xD800)) + "x"), std::nullopt);
    EXPECT_TRUE(last_log_line().contains(" Invalid text pass ")) << last_log_line().toStdString();
}

// Keys are derived once per password, version and salts in a run: sealing
// derives, opening that envelope again does not; any other salts, another
// version or another password derive anew, so a kept key never opens what
// its own derivation would refuse.
TEST_F(KLPLockUtilitiesTest, DerivedKeysAreKeptForTheRunByPasswordVersionAndSalts) {
    // Only the product code moves this counter; the helpers of this file call OpenSSL themselves
    // and leave it alone.
    const auto derivations = [] { return KLPLockUtilities::key_derivations(); };
    set_setting(KLPLockUtilities::InfoPasswordKey, "kept");
    std::uint64_t before = derivations();
    const auto envelope = KLPLockUtilities::util_info("record");
    ASSERT_TRUE(envelope);
    // One step for a whole seal, although it needs both an encryption key and an HMAC key.
    EXPECT_EQ(derivations(), before + 1);
    before = derivations();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KLPLockUtilities::util_uninfo(*envelope), QByteArray("record"));
    EXPECT_EQ(derivations(), before);

    struct Row {
        const char* name;
        // A function, so that the envelope is made only when its row runs.
        std::function<QByteArray()> envelope;
        QByteArray opens_to; // null: refused
    } rows[] = {
        {"another encryption salt",
         [&] {
             QByteArray e = *envelope;
             // Offset 2 is the first byte of the encryption salt; offset 17, in the next row, is
             // the last byte of the HMAC salt. Each changed salt calls for new keys, and the MAC
             // then fails as well.
             e[2] = char(e[2] ^ 1);
             return e;
         },
         {}},
        {"another HMAC salt",
         [&] {
             QByteArray e = *envelope;
             e[17] = char(e[17] ^ 1);
             return e;
         },
         {}},
        {"version 2 with the same salts",
         [&] {
             QByteArray e = *envelope;
             // With an ASCII password version 2 would derive equal bytes, yet the count must rise,
             // because the version is part of what a kept key is looked up by.
             e[0] = 2;
             return e;
         },
         {}},
        {"the same salts made by hand",
         [&] {
             EnvelopeParts parts;
             parts.password = "kept";
             // Same password, version and salts but another plaintext: the kept keys fit, so it
             // opens without a derivation.
             parts.encryption_salt = envelope->mid(2, 8);
             parts.hmac_salt = envelope->mid(10, 8);
             parts.plaintext = "made by hand";
             return build(parts);
         },
         "made by hand"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        before = derivations();
        const std::optional<QByteArray> opened = KLPLockUtilities::util_uninfo(row.envelope());
        EXPECT_EQ(opened.value_or(QByteArray()), row.opens_to);
        // QByteArray compares null and empty as equal, so the check above alone could not tell a
        // refusal from an empty plaintext.
        EXPECT_EQ(opened.has_value(), !row.opens_to.isNull());
        // A refused row costs one derivation, as none of them repeats the salts and version of
        // another; the row that opens costs none.
        EXPECT_EQ(derivations(), before + (row.opens_to.isNull() ? 1 : 0));
    }

    set_setting(KLPLockUtilities::InfoPasswordKey, "other");
    before = derivations();
    expect_refused(*envelope, "HMAC Mismatch", "a kept key under another password");
    EXPECT_EQ(derivations(), before + 1);
    set_setting(KLPLockUtilities::InfoPasswordKey, "kept");

    KLPLockUtilities::forget_derived_keys();
    before = derivations();
    EXPECT_EQ(KLPLockUtilities::util_uninfo(*envelope), QByteArray("record"));
    // Once the kept keys are dropped the same envelope costs a derivation again, which shows that
    // the free openings above came from the kept keys.
    EXPECT_EQ(derivations(), before + 1);
}

// A kept envelope is written again only while it opens, under the password
// as it is now, to the very bytes being sealed; any other case seals anew,
// and what comes out always opens to those bytes.
TEST_F(KLPLockUtilitiesTest, AKeptInfoEnvelopeIsUsedAgainOnlyForTheSameBytesAndPassword) {
    const auto derivations = [] { return KLPLockUtilities::key_derivations(); };
    set_setting(KLPLockUtilities::InfoPasswordKey, "first");
    const std::optional<QByteArray> kept = KLPLockUtilities::util_info("record");
    ASSERT_TRUE(kept);

    // Each row but the first breaks one condition for using the kept envelope again.
    struct Row {
        const char* name;
        QString password;
        QByteArray data;
        QByteArray kept;
        bool same_envelope;
    } rows[] = {
        {"the same bytes and password", "first", "record", *kept, true},
        {"other bytes", "first", "record 2", *kept, false},
        {"another password", "second", "record", *kept, false},
        {"nothing kept", "first", "record", {}, false},
        {"a damaged envelope", "first", "record", kept->left(kept->size() - 1), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set for every row, since the row with the second password would otherwise change the
        // rows after it.
        set_setting(KLPLockUtilities::InfoPasswordKey, row.password);
        const std::uint64_t before = derivations();
        const std::optional<QByteArray> sealed = KLPLockUtilities::util_info_keeping(row.data, row.kept);
        ASSERT_TRUE(sealed);
        // A new seal draws new salts and a new IV, so equal envelopes can only mean that the kept
        // one was handed back.
        EXPECT_EQ(*sealed == *kept, row.same_envelope);
        if (row.same_envelope) {
            EXPECT_EQ(derivations(), before) << "nothing derived for an envelope used again";
        }
        // Holds whether the envelope was kept or new, and is checked under the row's own password,
        // still set at this point.
        EXPECT_EQ(KLPLockUtilities::util_uninfo(*sealed), row.data);
    }
}

TEST_F(KLPLockUtilitiesTest, PasswordsAreSettingsReadAtEachCall) {
    const auto with_default = KLPLockUtilities::util_info("info");
    ASSERT_TRUE(with_default);
    // Called only so that the lock passphrase has been read as well before the defaults are
    // inspected; the result is not used.
    ASSERT_TRUE(KLPLockUtilities::util_pass("lock"));
    // Registered, never written.
    EXPECT_FALSE(defaults().string(KLPLockUtilities::InfoPasswordKey).isEmpty());
    EXPECT_FALSE(defaults().string(KLPLockUtilities::LockPassphraseKey).isEmpty());
    // A registered default is visible through string() but must not be among the keys written to
    // disk.
    EXPECT_FALSE(defaults().persistent_keys().contains(KLPLockUtilities::InfoPasswordKey));
    EXPECT_FALSE(defaults().persistent_keys().contains(KLPLockUtilities::LockPassphraseKey));

    set_setting(KLPLockUtilities::InfoPasswordKey, "changed");
    // The envelope is intact; only the setting changed between sealing and opening, and the new
    // value applies at once.
    expect_refused(*with_default, "HMAC Mismatch", "sealed before the change");
    const auto with_changed = KLPLockUtilities::util_info("info");
    ASSERT_TRUE(with_changed);
    EXPECT_EQ(take_apart(*with_changed, "changed"), QByteArray("info"));
    EXPECT_EQ(KLPLockUtilities::util_uninfo(*with_changed), QByteArray("info"));

    // Removing the setting brings the default back, so the first envelope opens again and the
    // second one no longer does.
    ASSERT_OK(defaults().remove(KLPLockUtilities::InfoPasswordKey));
    EXPECT_EQ(KLPLockUtilities::util_uninfo(*with_default), QByteArray("info"));
    expect_refused(*with_changed, "HMAC Mismatch", "sealed with the removed setting");
}

TEST_F(KLPLockUtilitiesTest, FailuresLogOneLineWithoutSecrets) {
    // One text serves both settings, so a single search finds either password in a log line.
    const QString passphrase = QStringLiteral("distinctive passphrase");
    set_setting(KLPLockUtilities::InfoPasswordKey, passphrase);
    set_setting(KLPLockUtilities::LockPassphraseKey, passphrase);
    auto envelope = KLPLockUtilities::util_info("private plaintext");
    ASSERT_TRUE(envelope);
    (*envelope)[40] = char((*envelope)[40] ^ 0x01);

    EXPECT_EQ(KLPLockUtilities::util_uninfo(*envelope), std::nullopt);
    EXPECT_EQ(KLPLockUtilities::util_unpass("!"), std::nullopt);
    // A lone low surrogate cannot be encoded as UTF-8, so sealing fails before anything is
    // encrypted.
    EXPECT_EQ(KLPLockUtilities::util_pass(QString(QChar(0xDC00))), std::nullopt);

    const QStringList lines = log_lines();
    // Three failures, three lines: the successful seal before them logs nothing. ASSERT guards the
    // fixed indexes below.
    ASSERT_EQ(lines.size(), 3);
    // The pattern pins the method, the error and its label but accepts any line number, so edits
    // to the source do not break it.
    EXPECT_TRUE(QRegularExpression(R"(^util_uninfo \[Line \d+\] HMAC Mismatch util_uninfo )")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(
        QRegularExpression(R"(^util_unpass \[Line \d+\] Invalid Base64 unpass )").match(lines[1]).hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(
        QRegularExpression(R"(^util_pass \[Line \d+\] Invalid text pass )").match(lines[2]).hasMatch())
        << lines[2].toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(passphrase)) << line.toStdString();
        EXPECT_FALSE(line.contains("private plaintext")) << line.toStdString();
    }
}
