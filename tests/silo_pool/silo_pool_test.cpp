#include "platform/os/os.h"
#include "tests/silo_pool/pool_fixture.h"

#include <atomic>
#include <thread>

using words = std::vector<std::string>;

static words connection_calls()
{
    return fake_silo_calls_of({"connect", "open", "select", "destroy", "close"});
}

TEST_F(PoolTest, WithoutAnAddressItIsTheLocalOne)
{
    silo_connection *conn = silo_pool_get_connection();
    ASSERT_NE(conn, nullptr);
    std::string fd = std::to_string(conn->fd);
    EXPECT_EQ(connection_calls(), (words{"connect 127.0.0.1:12777", "open " + fd, "select db"}));
    EXPECT_EQ(log.count("db uri: 127.0.0.1:12777", LOG_REFUSE), 1u);
    EXPECT_EQ(log.count("silo connection pool init successful, uri: 127.0.0.1:12777, db: db", LOG_REFUSE), 1u);
    silo_pool_release_connection(conn);
}

TEST_F(PoolTest, TheEnvironmentNamesTheStore)
{
    environment_set("ZETA_DB_SOCK", "10.0.0.1:4");
    silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(fake_silo_calls().front(), "connect 10.0.0.1:4");
    environment_set("ZETA_DB_SOCK", nullptr);
}

TEST_F(PoolTest, AnAddressSetBeforeTheFirstTakeWinsAndALaterOneIsIgnored)
{
    environment_set("ZETA_DB_SOCK", "10.0.0.1:4");
    silo_pool_set_db_uri("first:1");
    silo_connection *one = silo_pool_get_connection();
    environment_set("ZETA_DB_SOCK", nullptr);
    silo_pool_set_db_uri("second:2");
    silo_connection *two = silo_pool_get_connection();
    EXPECT_EQ(fake_silo_calls_of({"connect"}), (words{"connect first:1", "connect first:1"}));
    silo_pool_release_connection(one);
    silo_pool_release_connection(two);
}

TEST_F(PoolTest, AnEmptyAddressIsNone)
{
    environment_set("ZETA_DB_SOCK", "10.0.0.1:4");
    silo_pool_set_db_uri("first:1");
    silo_pool_set_db_uri("");
    silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(fake_silo_calls().front(), "connect 10.0.0.1:4");
    environment_set("ZETA_DB_SOCK", nullptr);
}

TEST_F(PoolTest, AnythingButAFolderIsAServer)
{
    EXPECT_TRUE(silo_pool_is_server()) << "127.0.0.1:12777";
    environment_set("ZETA_DB_SOCK", "lmdb:var/index");
    EXPECT_FALSE(silo_pool_is_server());
    silo_pool_set_db_uri("postgresql://recorder@10.0.0.1/postgres");
    EXPECT_TRUE(silo_pool_is_server());
    silo_pool_set_db_uri("lmdb:D:\\index");
    silo_pool_release_connection(silo_pool_get_connection());
    environment_set("ZETA_DB_SOCK", nullptr);
    EXPECT_FALSE(silo_pool_is_server()) << "what is being used, whatever the environment says later";
}

TEST_F(PoolTest, AnAddressIsCutTo1023Bytes)
{
    silo_pool_set_db_uri(std::string(2000, 'a').c_str());
    silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(fake_silo_calls().front(), "connect " + std::string(1023, 'a'));
    silo_pool_close();
    fake_silo_clear_calls();
    environment_set("ZETA_DB_SOCK", std::string(2000, 'b').c_str());
    silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(fake_silo_calls().front(), "connect " + std::string(1023, 'b'));
    environment_set("ZETA_DB_SOCK", nullptr);
}

TEST_F(PoolTest, PasswordsAreNotLogged)
{
    fake_silo_fail("connect");
    silo_pool_set_db_uri("postgresql://vod:secret@host/db");
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    EXPECT_EQ(log.count_containing("db uri: "), 1u);
    EXPECT_EQ(log.count_containing("silo_connect_fd failed, uri:postgresql://vod:"), 1u);
    EXPECT_EQ(log.count_containing("secret"), 0u);
    EXPECT_EQ(fake_silo_calls().front(), "connect postgresql://vod:secret@host/db");
}

TEST_F(PoolTest, InitialisesOnce)
{
    for (int i = 0; i < 3; i++)
        silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(log.count_containing("db uri: "), 1u);
    EXPECT_EQ(connection_calls().size(), 3u);
}

TEST_F(PoolTest, CannotConnect)
{
    fake_silo_fail("connect");
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    EXPECT_EQ(log.count("silo_connect_fd failed, uri:127.0.0.1:12777", LOG_SYSTEM), 1u);
    EXPECT_EQ(connection_calls().size(), 1u);
}

TEST_F(PoolTest, CannotOpenTheProtocol)
{
    fake_silo_fail("open");
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    std::string fd = fake_silo_calls()[1].substr(5);
    EXPECT_EQ(log.count("silo_open_proxy_fd failed, fd:" + fd, LOG_SYSTEM), 1u);
    EXPECT_EQ(connection_calls(), (words{"connect 127.0.0.1:12777", "open " + fd, "close " + fd}));
}

TEST_F(PoolTest, CannotSelectTheDatabase)
{
    fake_silo_fail("select");
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    std::string fd = fake_silo_calls()[1].substr(5);
    EXPECT_EQ(log.count("silo_proxy_select_db failed, db: db", LOG_SYSTEM), 1u);
    EXPECT_EQ(connection_calls(),
              (words{"connect 127.0.0.1:12777", "open " + fd, "select db", "destroy", "close " + fd}));
}

TEST_F(PoolTest, AFailedTakeLeavesThePoolUsable)
{
    fake_silo_fail("connect");
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    silo_connection *conn = silo_pool_get_connection();
    EXPECT_NE(conn, nullptr);
    silo_pool_release_connection(conn);
}

TEST_F(PoolTest, HandsOutTheOldestIdleConnectionFirst)
{
    silo_connection *first = silo_pool_get_connection(), *second = silo_pool_get_connection();
    EXPECT_NE(first, second);
    silo_pool_release_connection(second);
    silo_pool_release_connection(first);
    EXPECT_EQ(silo_pool_get_connection(), second);
    EXPECT_EQ(silo_pool_get_connection(), first);
    silo_pool_release_connection(first);
    silo_pool_release_connection(second);
    EXPECT_EQ(fake_silo_calls_of({"connect"}).size(), 2u);
}

TEST_F(PoolTest, OfFourReturnedConnectionsTheFirstIsClosed)
{
    silo_connection *taken[4];
    for (auto &conn : taken)
        conn = silo_pool_get_connection();
    std::string first = std::to_string(taken[0]->fd);
    for (int i = 0; i < 3; i++)
        silo_pool_release_connection(taken[i]);
    EXPECT_TRUE(fake_silo_calls_of({"close"}).empty());
    silo_pool_release_connection(taken[3]);
    EXPECT_EQ(fake_silo_calls_of({"destroy", "close"}), (words{"destroy", "close " + first}));
    EXPECT_EQ(fake_silo_open_handles(), 3);
}

struct idle_case {
    uint64_t idle_ms;
    bool is_reused;
};

class PoolIdleTest : public PoolTest, public testing::WithParamInterface<idle_case> {};

TEST_P(PoolIdleTest, AnIdleConnectionIsGoodFor9999Milliseconds)
{
    silo_connection *conn = silo_pool_get_connection();
    std::string fd = std::to_string(conn->fd);
    clock.advance(5000); // counts from when it is given back
    silo_pool_release_connection(conn);
    clock.advance(GetParam().idle_ms);
    silo_connection *next = silo_pool_get_connection();
    EXPECT_EQ(fake_silo_calls_of({"connect"}).size(), GetParam().is_reused ? 1u : 2u);
    EXPECT_EQ(fake_silo_calls_of({"close"}), GetParam().is_reused ? words{} : words{"close " + fd});
    silo_pool_release_connection(next);
}
INSTANTIATE_TEST_SUITE_P(Ages, PoolIdleTest,
                         testing::Values(idle_case{0, true}, idle_case{9998, true}, idle_case{9999, true},
                                         idle_case{10000, false}, idle_case{100000, false}));

TEST_F(PoolTest, StaleConnectionsAreClosedUntilAFreshOne)
{
    silo_connection *stale = silo_pool_get_connection(), *fresh = silo_pool_get_connection();
    std::string stale_fd = std::to_string(stale->fd);
    silo_pool_release_connection(stale);
    clock.advance(6000);
    silo_pool_release_connection(fresh);
    clock.advance(6000);
    EXPECT_EQ(silo_pool_get_connection(), fresh);
    EXPECT_EQ(fake_silo_calls_of({"close"}), (words{"close " + stale_fd}));
    silo_pool_release_connection(fresh);
}

TEST_F(PoolTest, AConnectionThatFailedIsClosed)
{
    silo_connection *conn = silo_pool_get_connection();
    fake_silo_set_error(true);
    silo_pool_release_connection(conn);
    EXPECT_EQ(fake_silo_open_handles(), 0);
    fake_silo_set_error(false);
    silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(fake_silo_calls_of({"connect"}).size(), 2u);
}

TEST_F(PoolTest, AConnectionThatIsNotFoundIsKeptAllTheSame)
{
    silo_connection *conn = silo_pool_get_connection();
    silo_pool_close(); // forgets what is handed out
    log.clear();
    fake_silo_clear_calls();
    silo_pool_release_connection(conn);
    EXPECT_EQ(log.count("db uri: 127.0.0.1:12777", LOG_REFUSE), 1u) << "giving back makes the pool as well";
    EXPECT_EQ(silo_pool_get_connection(), conn);
    EXPECT_TRUE(connection_calls().empty());
    silo_pool_release_connection(conn);
}

TEST_F(PoolTest, AConnectionThatIsNotFoundAndFailedIsClosed)
{
    silo_connection *conn = silo_pool_get_connection();
    silo_pool_close();
    fake_silo_set_error(true);
    silo_pool_release_connection(conn);
    EXPECT_EQ(fake_silo_open_handles(), 0);
    EXPECT_EQ(fake_silo_open_descriptors(), 0);
}

TEST_F(PoolTest, NothingIsNothingGivenBack)
{
    silo_pool_release_connection(nullptr);
    EXPECT_TRUE(fake_silo_calls().empty());
}

TEST_F(PoolTest, WithoutAMutexThePoolStaysUnusable)
{
    os_fault_arm(1);
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    os_fault_disarm();
    EXPECT_EQ(log.count("os_mutex_init failed!", LOG_SYSTEM), 1u);
    EXPECT_EQ(silo_pool_get_connection(), nullptr);
    EXPECT_EQ(log.count_containing("db uri: "), 1u);
    EXPECT_EQ(log.count_containing("init successful"), 0u);
    EXPECT_TRUE(fake_silo_calls().empty());
}

TEST_F(PoolTest, WithoutItsListsThePoolStaysUnusable)
{
    for (uint32_t n : {2u, 3u}) {
        log.clear();
        os_fault_arm(n);
        EXPECT_EQ(silo_pool_get_connection(), nullptr) << n;
        os_fault_disarm();
        EXPECT_EQ(log.count("adt_dlist_create failed!", LOG_SYSTEM), 1u) << n;
        EXPECT_EQ(silo_pool_get_connection(), nullptr) << n;
        silo_pool_close();
    }
}

TEST_F(PoolTest, ManyThreadsTakeAndGiveBack)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([] {
            for (int n = 0; n < 200; n++)
                silo_pool_release_connection(silo_pool_get_connection());
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_LE(fake_silo_open_handles(), 3);
    EXPECT_EQ(log.count_containing("db uri: "), 1u);
}

TEST_F(PoolTest, WhoNeedsAConnectionWaitsWhileAnotherIsOpened)
{
    std::atomic<int> connects = 0;
    bool came_between = false;
    std::thread other;
    fake_silo_on_connect([&] {
        if (connects++ > 0)
            return;
        other = std::thread([] { silo_pool_release_connection(silo_pool_get_connection()); });
        for (int i = 0; i < 100 && connects == 1; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        came_between = connects > 1;
    });
    silo_connection *conn = silo_pool_get_connection();
    EXPECT_FALSE(came_between);
    other.join();
    EXPECT_EQ(connects, 2);
    silo_pool_release_connection(conn);
}

TEST_F(PoolTest, AfterCloseItBeginsAnew)
{
    silo_pool_set_db_uri("first:1");
    uint32_t life = silo_pool_life();
    silo_pool_release_connection(silo_pool_get_connection());
    silo_pool_close();
    EXPECT_EQ(fake_silo_open_handles(), 0);
    EXPECT_NE(silo_pool_life(), life);
    fake_silo_clear_calls();
    silo_pool_release_connection(silo_pool_get_connection());
    EXPECT_EQ(fake_silo_calls().front(), "connect 127.0.0.1:12777");
}

static void end_by_throw(int status)
{
    throw status;
}

TEST_F(PoolTest, WithoutMemoryForAConnectionTheProcessEnds)
{
    silo_pool_release_connection(silo_pool_get_connection());
    clock.advance(20000);
    os_exit_install(end_by_throw);
    os_fault_arm(1);
    int status = 0;
    try {
        silo_pool_get_connection();
    } catch (int thrown) {
        status = thrown;
    }
    os_fault_disarm();
    os_exit_install(nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(log.count("malloc for new connection failed!", LOG_FATAL), 1u);
    EXPECT_EQ(fake_silo_calls_of({"connect"}).size(), 1u) << "the record comes before the connection";
}
