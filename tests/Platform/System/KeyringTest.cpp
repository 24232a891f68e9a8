/*
 * Stores, replaces and removes secrets in a private keyring service, then checks the errors when
 * no service can be reached. The first test is skipped if the private service reports an error.
 * The second starts this same program again with a changed environment, so one test body plays
 * both parent and child, told apart by an environment variable.
 */
#include "Platform/System/Keyring.h"

#include "tests/Support/PrivateKeyring.h"
#include "tests/Support/ResultAssertions.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

void ensure_application() {
    // QCoreApplication keeps references to argc and argv, so they have to live as long as it does.
    // The application itself is never deleted and serves all later tests in the process.
    static int argc = 1;
    static char name[] = "test_Platform_System";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// The keyring of a real Secret Service on the test's own bus.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        if (!PrivateKeyring::shared().error().isEmpty())
            GTEST_SKIP() << PrivateKeyring::shared().error().toStdString();
    }
};

TEST_F(KeyringTest, KeepsReplacesAndForgetsASecretPerServiceAndKey) {
    const plat::Keyring mine(QStringLiteral("LarkspanTest"));
    const plat::Keyring other(QStringLiteral("LarkspanTestOther"));
    const QString key = QStringLiteral("publish_web_token");

    auto absent = mine.read(key);
    ASSERT_TRUE(absent.ok()) << absent.error().description.toStdString();
    // A missing key is a successful read of nothing, which callers can tell from a keyring that
    // failed.
    EXPECT_EQ(absent.value(), std::nullopt);

    ASSERT_OK(mine.write(key, QStringLiteral("tok-1 é")));
    ASSERT_OK(other.write(key, QStringLiteral("other")));
    EXPECT_EQ(mine.read(key).value(), QStringLiteral("tok-1 é"));
    ASSERT_OK(mine.write(key, QStringLiteral("tok-2")));
    EXPECT_EQ(mine.read(key).value(), QStringLiteral("tok-2"));
    EXPECT_EQ(other.read(key).value(), QStringLiteral("other"));

    ASSERT_OK(mine.remove(key));
    EXPECT_EQ(mine.read(key).value(), std::nullopt);
    EXPECT_OK(mine.remove(key)) << "nothing to forget is no error";
    EXPECT_EQ(other.read(key).value(), QStringLiteral("other"));
    // The keyring is shared within the process, so the test takes out its last secret.
    ASSERT_OK(other.remove(key));
}

// Without a keyring the calls fail and say what to start; nothing is kept
// anywhere else. Run in a child process whose session bus can't be reached
// (a process keeps the first bus it connects to).
TEST(KeyringWithoutService, EveryCallSaysThereIsNoKeyring) {
    ensure_application();
    // The child's part: it makes the calls and returns before the code that would start another
    // child.
    if (qEnvironmentVariableIsSet("LARKSPAN_TEST_NO_KEYRING_CHILD")) {
        const plat::Keyring keyring(QStringLiteral("LarkspanTest"));
        const auto read = keyring.read(QStringLiteral("k"));
        const auto written = keyring.write(QStringLiteral("k"), QStringLiteral("secret-value"));
        ASSERT_FALSE(read.ok());
        ASSERT_FALSE(written.ok());
        for (const plat::Error& error : {read.error(), written.error()}) {
            EXPECT_EQ(error.code, int(plat::KeyringError::Unavailable)) << error.description.toStdString();
            EXPECT_TRUE(error.description.startsWith("No keyring is available to keep secrets"))
                << error.description.toStdString();
            EXPECT_FALSE(error.description.contains("secret-value"));
        }
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LARKSPAN_TEST_NO_KEYRING_CHILD", "1");
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/larkspan-test-bus");
    environment.remove("DISPLAY"); // no bus started for an X session either
    child.setProcessEnvironment(environment);
    // The filter limits the child to this one test.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=KeyringWithoutService.EveryCallSaysThereIsNoKeyring"});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // Exit code 0 isn't enough: a filter that matches no test also exits with 0, for instance
    // after a rename. The count in the output proves that the test ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

} // namespace
