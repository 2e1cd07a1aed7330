/*
 * Checks that platform::withSeparator normalises a path, folding doubled separators and .. steps,
 * and ends it with one native separator; empty text stays empty and the root becomes a single
 * separator.
 */
#include "platform/paths.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace zorv;

TEST(Paths, WithSeparatorEndsWithOneNativeSeparator)
{
    const QString sep = QDir::separator();
    const struct
    {
        QString in, out;
    } cases[] = {
        {"", ""},
        {"/data/app", QDir::toNativeSeparators("/data/app/")},
        {"/data/app/", QDir::toNativeSeparators("/data/app/")},
        {"/data//app/../e7", QDir::toNativeSeparators("/data/e7/")},
        {"/", sep},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::withSeparator(c.in), c.out) << c.in.toStdString();
}
