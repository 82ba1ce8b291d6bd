// Addresses where no server is to be had.
#include "tests/support/log_capture.h"

#include "platform/silo/silo.h"

#include <gtest/gtest.h>

TEST(PgRefusal, FailsOnceAndWithoutThePasswordWhenNobodyListens)
{
    log_capture log;
    EXPECT_EQ(silo_connect_fd("postgresql://user:secret@127.0.0.1:1/db?connect_ms=10000"), -1);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 4);
    EXPECT_EQ(log.lines()[0].text.find("secret"), std::string::npos);
    EXPECT_EQ(log.count_containing("postgresql://user:***@127.0.0.1:1/db"), 1u);
    EXPECT_EQ(log.count_containing("127.0.0.1"), 1u);
}

TEST(PgRefusal, RefusesAddressesThatMakeNoSense)
{
    for (const char *address : {"postgresql://u:se%zzcret@h/db", "h:1?connect_ms=0", "postgresql://[::1/x"}) {
        log_capture log;
        EXPECT_EQ(silo_connect_fd(address), -1);
        ASSERT_EQ(log.lines().size(), 1u) << address;
        EXPECT_EQ(log.lines()[0].level, 4);
        EXPECT_EQ(log.lines()[0].text.find("cret"), std::string::npos);
        EXPECT_EQ(log.count_containing("cannot be used: "), 1u) << log.lines()[0].text;
    }
}
