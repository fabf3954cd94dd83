// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/helper_library.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

namespace {

// Tries LoadHelperLibrary with no library, with a fake file and with the real one in
// HELPER_LIBRARY_DIR. Libraries loaded into the process are state shared by these tests, so the
// failing cases come first and skip themselves when libhelper.so can already be loaded by its bare
// name.
TEST(HelperLibrary, MissingEverywhereIsFalse) {
    {
        QLibrary onSearchPath("libhelper.so");
        if (onSearchPath.load()) {
            // Destroying a QLibrary does not unload it, so without this call the library would
            // stay in the process for the following tests.
            onSearchPath.unload();
            GTEST_SKIP() << "a libhelper.so on the library search path (or already loaded in "
                            "this process) could satisfy the load";
        }
    }
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    EXPECT_FALSE(LoadHelperLibrary(empty.path()));
    EXPECT_FALSE(LoadHelperLibrary(empty.filePath("no-such-folder")));
}

TEST(HelperLibrary, SomeOtherFileOfThatNameIsNotLoaded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile fake(dir.filePath("libhelper.so"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a shared library");
    fake.close();
    QLibrary onSearchPath("libhelper.so");
    if (onSearchPath.load()) GTEST_SKIP() << "a libhelper.so on the library search path";
    EXPECT_FALSE(LoadHelperLibrary(dir.path()));
}

// Last: once loaded here, a load by bare name in this process finds it too.
TEST(HelperLibrary, LoadsFromTheGivenFolder) {
    EXPECT_TRUE(LoadHelperLibrary(HELPER_LIBRARY_DIR));

    // Really ours, and resident: a second handle finds it already loaded.
    QLibrary again(QString(HELPER_LIBRARY_DIR) + "/libhelper.so");
    ASSERT_TRUE(again.load());
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(again.resolve("quillon_helper_version"));
    // resolve returns null for an unknown symbol, so this has to stop the test before the call
    // through the pointer.
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), "3.3");
}

}  // namespace
