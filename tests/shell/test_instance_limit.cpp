/*
 * Checks that the instance limit gives out at most four slots per runtime folder and name. A fifth
 * holder is refused, and once a holder is destroyed, the next one gets exactly the slot it gave
 * up.
 */
#include "shell/instance_limit.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace zorv;

namespace {

TEST(InstanceLimit, FifthCopyIsRefusedUntilOneEnds)
{
    const QString folder = test::freshDir(QStringLiteral("runtime"));
    std::vector<std::unique_ptr<TInstanceLimit>> running;
    for (int i = 0; i < 4; ++i) {
        running.push_back(std::make_unique<TInstanceLimit>(folder, QStringLiteral("ZORVFieldApp"), 4));
        EXPECT_TRUE(running.back()->acquired()) << i;
    }
    EXPECT_FALSE(TInstanceLimit(folder, QStringLiteral("ZORVFieldApp"), 4).acquired());

    // The slot number is read before the reset, because the destroyed holder can no longer report
    // it.
    const int freed = running[1]->slot();
    running[1].reset();
    const TInstanceLimit next(folder, QStringLiteral("ZORVFieldApp"), 4);
    EXPECT_TRUE(next.acquired());
    EXPECT_EQ(next.slot(), freed);
}

} // namespace
