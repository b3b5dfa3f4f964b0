// One Mercavo per data folder: the lock is exclusive while held, free again once its holder goes,
// and its note stays readable by a later start meanwhile.
#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace mercavo::platform {
namespace {

TEST(InstanceLock, HeldUntilItsHolderGoesWhileTheNoteStaysReadable) {
    test::TempDir dir;
    std::string path = dir.file("mercavo.lock");
    {
        auto first = InstanceLock::acquire(path);
        ASSERT_TRUE(first);
        EXPECT_FALSE(InstanceLock::acquire(path)) << "a second holder while the first lives";
        EXPECT_EQ(InstanceLock::readNote(path), "") << "no note yet";

        first->publish("http://127.0.0.1:49321/startup");
        EXPECT_EQ(InstanceLock::readNote(path), "http://127.0.0.1:49321/startup");
        // A shorter note replaces the longer one whole.
        first->publish("http://127.0.0.1:5/startup");
        EXPECT_EQ(InstanceLock::readNote(path), "http://127.0.0.1:5/startup");

        InstanceLock moved = std::move(*first);
        first.reset();
        EXPECT_FALSE(InstanceLock::acquire(path)) << "moving the lock keeps it held";
    }
    auto again = InstanceLock::acquire(path);
    EXPECT_TRUE(again) << "free once the holder is gone";
    EXPECT_EQ(InstanceLock::readNote(path), "http://127.0.0.1:5/startup") << "the last note is kept for a later start";
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileIsAnError) {
    test::TempDir dir;
    EXPECT_THROW(InstanceLock::acquire(dir.file("missing/mercavo.lock")), std::runtime_error);
    EXPECT_EQ(InstanceLock::readNote(dir.file("missing/mercavo.lock")), "");
}

}  // namespace
}  // namespace mercavo::platform
