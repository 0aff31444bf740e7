#include "http/auHTTP.h"
#include "http/auUtils.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// Fixes the process's zone for one test (POSIX form: no zone files needed).
class FixedZone {
public:
    explicit FixedZone(const char* tz)
        : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~FixedZone() {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray saved_;
    bool had_;
};

double Ole(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    double date = 0;
    EXPECT_TRUE(EncodeOleDate(y, mo, d, date));
    return date + (h * 3600 + mi * 60 + s) / 86400.0;
}

struct SplitCase {
    QString url;
    bool ok;
    QString scheme, host;
    uint16_t port;
    QString user, password, path, extra;
};

TEST(HttpUtils, SplitUrl) {
    const SplitCase cases[] = {
        {"server/a/b?x=1", true, "http", "server", 80, "", "", "/a/b", "?x=1"},
        {"https://h.example/p%20q", true, "https", "h.example", 443, "", "", "/p q", ""},
        {"http://u:p%40w@host:8080/x#frag", true, "http", "host", 8080, "u", "p@w", "/x", "#frag"},
        {"http://only@host", true, "http", "host", 80, "only", "", "", ""},
        {"http://[::1]:81/v6", true, "http", "::1", 81, "", "", "/v6", ""},
        {"file:///tmp/a%20b.txt", true, "file", "", 0, "", "", "/tmp/a b.txt", ""},
        {"http://host:99999/", false, "", "", 0, "", "", "", ""},
        {"http://host:/", false, "", "", 0, "", "", "", ""},
        {"http:///nohost", false, "", "", 0, "", "", "", ""},
        {"http://" + QString(300, 'h') + "/", false, "", "", 0, "", "", "", ""},
        {"http://h/" + QString(2048, 'p'), false, "", "", 0, "", "", "", ""},
        {"bad scheme://h/", false, "", "", 0, "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.url.left(60).toStdString());
        QString scheme = "s0", host = "h0", user = "u0", pass = "p0", path = "a0", extra = "e0";
        uint16_t port = 7;
        const bool ok = SplitUrl(c.url, scheme, host, port, user, pass, path, extra);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            // Outputs untouched on failure.
            EXPECT_EQ(scheme + host + user + pass + path + extra, "s0h0u0p0a0e0");
            EXPECT_EQ(port, 7);
            continue;
        }
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(user, c.user);
        EXPECT_EQ(pass, c.password);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(extra, c.extra);
    }
}

TEST(HttpUtils, HttpDatesInAZoneEightHoursEast) {
    FixedZone zone("CST-8");
    const double local = Ole(1994, 11, 6, 16, 49, 37);
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", local},
        {"Sunday, 06-Nov-94 08:49:37 GMT", local},
        {"Sun Nov  6 08:49:37 1994", local},
        {"  Sun, 06 Nov 1994 08:49:37 GMT\r\n", local},
        {"Sun, 06 Nov 1994 08:49:37 +0800", Ole(1994, 11, 6, 8, 49, 37)},
        {"Sun, 06 Nov 1994 08:49:37 -0130", Ole(1994, 11, 6, 18, 19, 37)},
        {"06 Nov 1994", Ole(1994, 11, 6, 8)},
        {"Sun, 06 Nov 01 00:00:00 GMT", Ole(2001, 11, 6, 8)},
        {"Sun, 06 Nov 79 00:00:00 GMT", Ole(2079, 11, 6, 8)},
        {"Sun, 06 Nov 80 00:00:00 GMT", Ole(1980, 11, 6, 8)},
        {"Sun, 06 Nov 99 00:00:00 GMT", Ole(1999, 11, 6, 8)},
        {"", 0},
        {"garbage", 8.0 / 24},
        {"Mon, 31 Apr 2024 10:00:00 GMT", 8.0 / 24}, // no such day
        {"Mon, 01 Apr 2024 25:00:00 GMT", 8.0 / 24}, // no such hour
    };
    for (const Case& c : cases)
        EXPECT_NEAR(HttpDateToDateTime(c.text), c.expected, 1e-9) << c.text;
}

TEST(HttpUtils, ZoneHelpers) {
    {
        FixedZone zone("CST-8");
        EXPECT_NEAR(LocalZoneBias(), -8.0 / 24, 1e-12);
        EXPECT_NEAR(UtcToLocal(1.0), 1.0 + 8.0 / 24, 1e-12);
    }
    {
        FixedZone zone("UTC");
        EXPECT_EQ(LocalZoneBias(), 0);
    }
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"-0530", -5.5 / 24},
        {"+0800", 8.0 / 24},
        {" +0100 GMT", 1.0 / 24},
        {"+2500", 0},
        {"+0060", 0},
        {"GMT", 0},
        {"+08", 0},
        {"", 0},
        {"+a800", 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ParseGmtOffset(c.text), c.expected, 1e-12) << c.text;
}

TEST(HttpUtils, NamesAndTokens) {
    EXPECT_EQ(WeekdayIndex("sun"), 1);
    EXPECT_EQ(WeekdayIndex("SAT"), 7);
    EXPECT_EQ(WeekdayIndex("Sunday"), 0);
    EXPECT_EQ(MonthIndex("Dec"), 12);
    EXPECT_EQ(MonthIndex("jan"), 1);
    EXPECT_EQ(MonthIndex("Sept"), 0);
    EXPECT_EQ(IndexOfText("b", {"a", "b", "b"}), 1);
    EXPECT_EQ(IndexOfText("B", {"a", "b"}), -1);

    struct Case {
        const char* s;
        const char* delim;
        bool remove;
        const char* head;
        const char* rest;
    } cases[] = {
        {"a b c", " ", true, "a", "b c"},       {"a b c", " ", false, "a", "a b c"},
        {"abc", " ", true, "abc", ""},          {"abc", " ", false, "abc", "abc"},
        {"08:49:37", ":", true, "08", "49:37"}, {" lead", " ", true, "", "lead"},
    };
    for (const Case& c : cases) {
        QString s = c.s, head = "x";
        CutToken(s, c.delim, c.remove, head);
        EXPECT_EQ(head, c.head) << c.s;
        EXPECT_EQ(s, c.rest) << c.s;
    }
}

struct StatsCase {
    int dataSize, bytesRead;
    uint32_t elapsedMs;
    uint8_t percent;
    int elapsed, left;
    float rate;
};

TEST(HttpProgress, UpdateProgressStats) {
    const StatsCase cases[] = {
        {10000, 5000, 4000, 50, 4, 4, 5000 / 1024.f / 4},
        {0, 3000, 500, 0, 0, 0, 3000 / 1024.f},       // no length, first second
        {0, 3000, 2500, 0, 2, -2, 3000 / 1024.f / 2}, // no length: left is -elapsed
        {1000, 0, 3000, 0, 3, -3, 0},                 // nothing read: no division
        {3, 1, 0, 33, 0, 0, 1 / 1024.f},
        {8, 1, 0, 12, 0, 0, 1 / 1024.f},                     // 12.5 rounds to even
        {8, 3, 0, 38, 0, 0, 3 / 1024.f},                     // 37.5 rounds to even
        {100, 300, 0, 44, 0, 0, 300 / 1024.f},               // 300 %: low 8 bits
        {2147483647, 1, 1000, 0, 1, 2147483646, 1 / 1024.f}, // estimate kept in range
        {2147483647, 1, 2000, 0, 2, -2, 1 / 1024.f / 2},     // estimate overflows: 0
    };
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.dataSize << "/" << c.bytesRead << " @" << c.elapsedMs);
        TauHTTP http;
        http.DataSize = c.dataSize;
        http.BytesRead = c.bytesRead;
        http.StartTick = 0xFFFFFF00u; // the tick wraps during the transfer
        http.UpdateProgressStats(0xFFFFFF00u + c.elapsedMs);
        EXPECT_EQ(http.PercentsDone, c.percent);
        EXPECT_EQ(http.ElapsedTime, c.elapsed);
        EXPECT_EQ(http.EstimatedTimeLeft, c.left);
        EXPECT_FLOAT_EQ(http.TransferRate, c.rate);
    }
}

TEST(HttpCredentials, LInfoRoundTrip) {
    struct Case {
        const char* user;
        const char* password;
    } cases[] = {{"ann", "secret"}, {"", "only-password"}, {"only-user", ""}};
    for (const Case& c : cases) {
        TauHTTP writer;
        writer.Username = c.user;
        writer.Password = c.password;
        const QByteArray stored = writer.WriteLInfo();
        const int n = static_cast<int>(strlen(c.user) + strlen(c.password) + 1);
        ASSERT_EQ(stored.size(), n + 1);
        EXPECT_EQ(static_cast<uint8_t>(stored[0]), n);
        EXPECT_EQ(stored.indexOf(QByteArray(c.password)) >= 0 && strlen(c.password) > 3, false)
            << "password stored in clear";
        TauHTTP reader;
        ASSERT_TRUE(reader.ReadLInfo(stored));
        EXPECT_EQ(reader.Username, c.user);
        EXPECT_EQ(reader.Password, c.password);
    }
    TauHTTP empty;
    EXPECT_TRUE(empty.WriteLInfo().isEmpty());
    empty.Username = QString(100, 'u');
    empty.Password = QString(27, 'p');
    EXPECT_TRUE(empty.WriteLInfo().isEmpty()); // 127 characters do not fit

    TauHTTP reader;
    reader.Username = "kept";
    EXPECT_FALSE(reader.ReadLInfo(QByteArray()));
    EXPECT_FALSE(reader.ReadLInfo(QByteArray("\x05"
                                             "ab",
                                             3))); // shorter than its length byte
    EXPECT_EQ(reader.Username, "kept");
}

TEST(HttpDefaults, PublishedProperties) {
    TauHTTP http;
    EXPECT_EQ(http.AcceptTypes, "text/html, */*");
    EXPECT_FALSE(http.Agent.isEmpty());
    EXPECT_EQ(http.Proxy.AccessType, atPreconfig);
    EXPECT_EQ(http.Proxy.ProxyPort, 8080);
    EXPECT_EQ(http.Proxy.ProxyBypass, "127.0.0.1;");
    EXPECT_EQ(http.Range.StartRange + http.Range.EndRange, 0);
    EXPECT_EQ(http.Timeouts.ConnectTimeout + http.Timeouts.ReceiveTimeout +
                  http.Timeouts.SendTimeout,
              0u);
    EXPECT_TRUE(http.UseCache);
    EXPECT_TRUE(http.UseCookies);
    EXPECT_EQ(http.RequestMethod, rmAutoDetect);
    EXPECT_EQ(http.ThreadPriority, tpNormal);
    EXPECT_EQ(http.TransferBufferSize, 4096);
    EXPECT_FALSE(http.WaitThread);
    EXPECT_EQ(http.WaitTimeout, 0);
    EXPECT_FALSE(http.IsBusy());
    EXPECT_EQ(http.StatusCode, -1);
}

} // namespace
