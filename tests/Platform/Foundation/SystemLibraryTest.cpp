#include "Platform/Foundation/PlatformModule.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using plat::SystemLibrary;

// What a feature sees of a library it loads on first use: the functions it
// asked for, or one reason why it can't run.
TEST(SystemLibraryTest, TakesFunctionsOrSaysWhyNot) {
    SystemLibrary libc("libc.so.6");
    decltype(&std::strlen) length = nullptr;
    libc.take(length, "strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_TRUE(libc.failure().isEmpty());

    // A missing function names itself, and a later one found leaves the
    // first reason in place.
    void (*missing)() = nullptr;
    libc.take(missing, "no_such_function_in_libc");
    EXPECT_EQ(missing, nullptr);
    libc.take(length, "strlen");
    EXPECT_TRUE(libc.failure().contains("libc.so.6")) << libc.failure().toStdString();
    EXPECT_TRUE(libc.failure().contains("no_such_function_in_libc")) << libc.failure().toStdString();

    SystemLibrary absent("libnot-installed-here.so.9");
    EXPECT_FALSE(absent.failure().isEmpty());
    length = &std::strlen;
    absent.take(length, "strlen");
    EXPECT_EQ(length, nullptr);
}

} // namespace
