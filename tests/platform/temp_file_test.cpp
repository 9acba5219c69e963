// host::TempFile: a scratch file made where anything may already have its
// name, held while it lives, and deleted through the hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_testing.h"
#include "tests/support/testing.h"

using namespace testing_support;

namespace {

// What stands at the name beforehand decides whether the file can be made;
// what cannot be removed is left exactly as it was.
TEST(TempFile, WhatHasTheNameBeforehand) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        int error;                           // of Create
        std::vector<std::string> remains;    // the folder after Create and Delete
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, host::kErrNone, {}},
        {"a file", [](const std::string& p) { WriteAll(p, Bytes(100, 1)); }, host::kErrNone, {}},
        {"a read-only file",
         [](const std::string& p) {
             WriteAll(p, Bytes(100, 1));
             host::SetAttributes(p.c_str(), 0x01);
         },
         host::kErrNone, {}},
        {"an empty folder", [](const std::string& p) { host::CreateFolder(p.c_str()); },
         host::kErrNone, {}},
        {"a folder that is not empty",
         [](const std::string& p) {
             host::CreateFolder(p.c_str());
             WriteAll(Native(p + "/dedans.txt"), Bytes(3, 2));
         },
         host::kErrAccessDenied, {"Zip.dat/", "Zip.dat/dedans.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "Zip.dat";
        c.make(path);
        host::TempFile copy;
        ASSERT_EQ(c.error, copy.Create(path.c_str()));
        EXPECT_EQ(c.error == host::kErrNone, copy.IsOpen());
        if (copy.IsOpen()) {
            EXPECT_EQ(4, copy.Write("PK\3\4", 4));
            host::File reader;  // the engine's read open still gets in
            ASSERT_EQ(host::kErrNone, host::OpenForRead(path.c_str(), reader));
            char got[4] = {};
            EXPECT_EQ(4, reader.Read(got, 4));
            EXPECT_EQ("PK\3\4", std::string(got, 4));
        }
        EXPECT_TRUE(copy.Delete());
        EXPECT_EQ(c.remains, ListTree(dir.Path()));
    }
}

// Deleted on every way out: explicitly, or when the hold goes out of scope.
TEST(TempFile, DeletedThroughTheHold) {
    TempDir dir;
    const std::string path = dir / "Zip.dat";
    {
        host::TempFile copy;
        ASSERT_EQ(host::kErrNone, copy.Create(path.c_str()));
        EXPECT_TRUE(Exists(path));
    }
    EXPECT_FALSE(Exists(path));

    host::TempFile copy;
    ASSERT_EQ(host::kErrNone, copy.Create(path.c_str()));
    EXPECT_TRUE(copy.Delete());
    EXPECT_FALSE(copy.IsOpen());
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(copy.Delete());  // nothing left to do
    EXPECT_EQ(-1, copy.Write("x", 1));
}

// The engine reads the copy by name while it is held; nobody else replaces it.
TEST(TempFile, HeldForReadersOnly) {
    TempDir dir;
    const std::string path = dir / "Zip.dat";
    host::TempFile copy;
    ASSERT_EQ(host::kErrNone, copy.Create(path.c_str()));
    ASSERT_EQ(5, copy.Write("12345", 5));
    host::File reader;
    ASSERT_EQ(host::kErrNone, host::OpenForRead(path.c_str(), reader));
    char got[5] = {};
    EXPECT_EQ(5, reader.Read(got, 5));
    EXPECT_EQ("12345", std::string(got, 5));
    // A second copy under the same name is refused while the first is held.
    host::TempFile second;
    EXPECT_NE(host::kErrNone, second.Create(path.c_str()));
    EXPECT_TRUE(Exists(path));
    reader.Close();
    EXPECT_TRUE(copy.Delete());
    EXPECT_FALSE(Exists(path));
}

// A failed deletion is not the caller's to act on: the file stays, the hold ends.
TEST(TempFile, AFailedDeletionLeavesTheFile) {
    HostDefaultsGuard defaults;
    TempDir dir;
    const std::string path = dir / "Zip.dat";
    host::TempFile copy;
    ASSERT_EQ(host::kErrNone, copy.Create(path.c_str()));
    host::FailNth(host::Op::Delete, 1);
    EXPECT_TRUE(copy.Delete());
    EXPECT_FALSE(copy.IsOpen());
    EXPECT_TRUE(Exists(path));
}

}  // namespace
