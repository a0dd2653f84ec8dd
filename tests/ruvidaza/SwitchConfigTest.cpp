// What the switch reads from the files the program writes, and the inbound
// call path (dialplan, call script, fshttp) those files set up.
#include "HttpCaptureListener.h"
#include "SwitchStandIn.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <gtest/gtest.h>

using PaTest::SwitchStandIn;

namespace {

using PaTest::writeFile;

// Directory user as the program writes it: no line feed after the last line.
QByteArray userXml(const QString &id, const QString &name, const QString &password)
{
    // Each placeholder is used more than once: %1 fills the user id, accountcode and caller id
    // number, %2 the display name, and %3 both password and vm-password. A single multi-argument
    // arg() call fills all three in one pass. The name goes in as written, so callers pass
    // XML-escaped text: "Hall A &amp; B" later shows up in the channel table as "Hall A & B". The
    // "$${...}" values stay untouched for the switch to expand.
    return QStringLiteral("<include>\n  <user id=\"%1\">\n    <params>\n      <param name=\"password\" value=\"%3\"/>\n"
                          "      <param name=\"vm-password\" value=\"%3\"/>\n    </params>\n    <variables>\n"
                          "      <variable name=\"toll_allow\" value=\"domestic,international,local\"/>\n"
                          "      <variable name=\"accountcode\" value=\"%1\"/>\n"
                          "      <variable name=\"user_context\" value=\"default\"/>\n"
                          "      <variable name=\"effective_caller_id_name\" value=\"%2\"/>\n"
                          "      <variable name=\"effective_caller_id_number\" value=\"%1\"/>\n"
                          "      <variable name=\"outbound_caller_id_name\" value=\"$${outbound_caller_name}\"/>\n"
                          "      <variable name=\"outbound_caller_id_number\" value=\"$${outbound_caller_id}\"/>\n"
                          "      <variable name=\"callgroup\" value=\"techsupport\"/>\n    </variables>\n  </user>\n"
                          "</include>")
        .arg(id, name, password)
        .toUtf8();
}

// Builds the Lua script that the dialplan runs for a call. It reads three session variables and
// starts fshttp with caller, number and conference, then the kind and port fixed when the file is
// written. The inbound test sees these as the POST fields caller, number, conference and type.
QByteArray callScript(const QString &kind, int port)
{
    return QStringLiteral("local caller=session:getVariable(\"caller_num\");\n"
                          "local number=session:getVariable(\"destination_number\");\n"
                          "local conference=session:getVariable(\"called_num\");\n\n"
                          "local os = require\"os\"\n"
                          "local cmd = \"fshttp.exe \"..caller..\" \"..number..\" \"..conference..\" %1 %2\"\n"
                          "os.execute(cmd)\n")
        .arg(kind)
        .arg(port)
        .toUtf8();
}

class SwitchConfigFiles : public ::testing::Test
{
protected:
    // Files must be on disk before start(): the first test shows that a user added after start
    // stays unknown until reloadxml.
    void SetUp() override
    {
        ASSERT_TRUE(m_sw.isValid());
        // The network file as the program writes it: four roots in one file.
        m_internal = PaTest::freeUdpPort();
        // Four <include> roots in one file. The codec lists are set empty on purpose, and the
        // stun-set IPs carry an "autonat:" prefix that the first test expects to be stripped.
        ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/custom_configs/sip_configs.xml")),
                              "<include>\n  <X-PRE-PROCESS cmd=\"set\" data=\"internal_sip_port="
                                  + QByteArray::number(m_internal) + "\"/>\n"
                              "  <X-PRE-PROCESS cmd=\"set\" data=\"external_sip_port="
                                  + QByteArray::number(PaTest::freeUdpPort()) + "\"/>\n</include>\n"
                              "<include>\n  <X-PRE-PROCESS cmd=\"set\" data=\"global_codec_prefs=\"/>\n"
                              "  <X-PRE-PROCESS cmd=\"set\" data=\"outbound_codec_prefs=\"/>\n</include>\n"
                              "<include>\n  <X-PRE-PROCESS cmd=\"stun-set\" data=\"rtp_ip=127.0.0.1\"/>\n"
                              "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"sip_ip=127.0.0.1\"/>\n"
                              "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"external_rtp_ip=autonat:203.0.113.7\"/>\n"
                              "  <X-PRE-PROCESS cmd=\"stun-set\" data=\"external_sip_ip=autonat:203.0.113.7\"/>\n"
                              "</include>\n<include>\n"
                              "  <X-PRE-PROCESS cmd=\"set\" data=\"local-network-acl=lan\"/>\n"
                              "  <X-PRE-PROCESS cmd=\"set\" data=\"apply-nat-acl=rfc1918.auto\"/>\n</include>\n"));
        // The display name is already XML-escaped here, because userXml inserts it verbatim.
        ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/directory/default/6001.xml")),
                              userXml(QStringLiteral("6001"), QStringLiteral("Hall A &amp; B"), QStringLiteral("pw1"))));
        ASSERT_TRUE(m_sw.start());
    }
    // EXPECT rather than ASSERT, so a non-zero shutdown code is reported as a failure of the test
    // that just ran.
    void TearDown() override { EXPECT_EQ(m_sw.shutdown(), 0); }

    // The reply must be "+OK " followed by JSON, and mid(4) drops those four characters. A reply
    // that is not JSON gives an empty object, so later lookups yield empty values and the
    // expectations fail instead of crashing.
    QJsonObject config() const
    {
        const QString answer = m_sw.console(QStringLiteral("test config"));
        EXPECT_TRUE(answer.startsWith(QLatin1String("+OK "))) << answer.toStdString();
        return QJsonDocument::fromJson(answer.mid(4).toUtf8()).object();
    }
    // Asks the switch afresh on every call, so the result tracks reloads and rescans made in
    // between.
    QStringList userIds() const
    {
        QStringList ids;
        for (const QJsonValue &v : config().value(QStringLiteral("users")).toArray())
            ids << v.toObject().value(QStringLiteral("id")).toString();
        return ids;
    }
    // Reads the first column of every row of a SQLite file under the switch directory, as strings.
    // A file that cannot be opened gives an empty list, exactly like a table with no rows.
    QStringList column(const QString &file, const QString &sql) const
    {
        // A new UUID per call keeps each connection name unique in Qt's process-wide connection
        // registry, including across repeated polls in waitUntil.
        const QString name = QUuid::createUuid().toString();
        QStringList out;
        {
            // The inner scope destroys db and q before removeDatabase runs; otherwise Qt would
            // remove a connection that is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_sw.path(file));
            if (db.open()) {
                QSqlQuery q(sql, db);
                while (q.next())
                    out << q.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

    SwitchStandIn m_sw;
    // Zero until SetUp picks a free port.
    int m_internal = 0;
};

} // namespace

TEST_F(SwitchConfigFiles, ReadsTheProgramsFilesAtStartAndOnReload)
{
    const QJsonObject cfg = config();
    // Variables come back as strings, so the port is compared as text.
    EXPECT_EQ(cfg.value(QStringLiteral("vars")).toObject().value(QStringLiteral("internal_sip_port")).toString(),
              QString::number(m_internal));
    EXPECT_EQ(cfg.value(QStringLiteral("vars")).toObject().value(QStringLiteral("external_sip_ip")).toString(),
              QStringLiteral("203.0.113.7"));
    // An empty codec list never becomes an empty offer.
    EXPECT_EQ(cfg.value(QStringLiteral("codecs")).toArray().size(), 2);
    // User 6001 comes from the file SetUp wrote.
    EXPECT_TRUE(userIds().contains(QStringLiteral("6001")));
    // 2000 is expected as well, although this fixture writes no file for it.
    EXPECT_TRUE(userIds().contains(QStringLiteral("2000")));

    // Added after start: known only after a reload. A malformed file (as if
    // caught half-written) is skipped and the reload still succeeds.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/directory/default/6002.xml")),
                          userXml(QStringLiteral("6002"), QString(), QStringLiteral("$${default_password}"))));
    // A truncated file, as if caught mid-write, placed next to a valid one before the reload.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/directory/default/6003.xml")), "<include>\n  <user id=\"60"));
    // Before the reload, the new file is not yet seen.
    EXPECT_FALSE(userIds().contains(QStringLiteral("6002")));
    // Only the "+OK" prefix is compared; the rest of the reply may vary.
    EXPECT_EQ(m_sw.console(QStringLiteral("reloadxml")).left(3), QStringLiteral("+OK"));
    EXPECT_TRUE(userIds().contains(QStringLiteral("6002")));
    // The truncated file yields no user, but it does not block 6002 from loading in the same
    // reload.
    EXPECT_FALSE(userIds().contains(QStringLiteral("6003")));
    // Exactly one entry: the truncated 6003 file. 6002, with its empty name, still counts as
    // valid.
    EXPECT_EQ(config().value(QStringLiteral("skipped")).toArray().size(), 1);

    // Removed files are forgotten by a rescan too (it reloads everything).
    ASSERT_TRUE(QFile::remove(m_sw.path(QStringLiteral("conf/directory/default/6001.xml"))));
    // A rescan answers with different text from reloadxml, and it also drops users whose files are
    // gone.
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia profile internal rescan")).startsWith(QLatin1String("Reload XML [Success]")));
    EXPECT_FALSE(userIds().contains(QStringLiteral("6001")));

    // The per-installation default password is not a well-known text.
    QFile pw(m_sw.path(QStringLiteral("run/default_password")));
    // This is the value behind the "$${default_password}" given to 6002.
    ASSERT_TRUE(pw.open(QIODevice::ReadOnly));
    // At least 16 bytes once surrounding whitespace is trimmed.
    EXPECT_GE(pw.readAll().trimmed().size(), 16);

    // A broken root file fails the reload, and the switch keeps what it had.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/vars.xml")), "<include"));
    // A root file that no longer parses makes the reload fail.
    EXPECT_TRUE(m_sw.console(QStringLiteral("reloadxml")).startsWith(QLatin1String("-ERR")));
    // A rescan reloads everything, so it fails on the same broken file.
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia profile external rescan")).startsWith(QLatin1String("-ERR")));
    // 6002 is still listed, so the failed reload kept the previous configuration.
    EXPECT_TRUE(userIds().contains(QStringLiteral("6002")));
}

TEST_F(SwitchConfigFiles, GatewaysFollowRescanAndKillgw)
{
    // A directory user with the same credentials as the internal gateway, so that gateway can
    // register with the switch itself.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/directory/default/rtp3001.xml")),
                          userXml(QStringLiteral("rtp3001"), QStringLiteral("rtp3001"), QStringLiteral("rtp3001"))));
    // The realm targets the port saved in SetUp, which makes the gateway loop back into the
    // internal profile.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/sip_profiles/internal/ingwrtp3001.xml")),
                          "<include>\n  <gateway name=\"ingwrtp3001\">\n    <param name=\"realm\" value=\"127.0.0.1:"
                              + QByteArray::number(m_internal) + "\"/>\n"
                          "    <param name=\"username\" value=\"rtp3001\"/>\n    <param name=\"password\" value=\"rtp3001\"/>\n"
                          "    <param name=\"register\" value=\"true\"/>\n  </gateway>\n</include>\n"));
    // The password is XML-escaped; the realm is expected back in the status output exactly as
    // written.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/sip_profiles/external/exgwrtp3001.xml")),
                          "<include>\n  <gateway name=\"exgwrtp3001\">\n    <param name=\"realm\" value=\"10.0.0.5:5060\"/>\n"
                          "    <param name=\"username\" value=\"0301234\"/>\n    <param name=\"password\" value=\"s&lt;c\"/>\n"
                          "    <param name=\"register\" value=\"true\"/>\n    <param name=\"expire-seconds\" value=\"600\"/>\n"
                          "  </gateway>\n</include>\n"));
    // The public dialplan answers the looped-back leg for rtp3001 and runs the paging application
    // with the group address and port as data.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/dialplan/public/rtp3001.xml")),
                          "<include>\n  <extension name=\"rtp3001\">\n"
                          "    <condition field=\"destination_number\" expression=\"^(rtp3001)$\">\n"
                          "    <action application=\"answer\"/>\n"
                          "    <action application=\"esf_page_group\" data=\"239.0.0.1 5004\"/>\n"
                          "    </condition>\n  </extension>\n</include>\n"));
    const QString regDb = QStringLiteral("db/sofia_reg_internal.db");
    const QString listSql = QStringLiteral("select sip_user from sip_registrations");

    // reloadxml alone starts no gateway.
    EXPECT_TRUE(m_sw.console(QStringLiteral("reloadxml")).startsWith(QLatin1String("+OK")));
    // reloadxml reads the gateway files but starts no gateway.
    EXPECT_FALSE(m_sw.console(QStringLiteral("sofia xmlstatus gateway")).contains(QLatin1String("ingwrtp3001")));

    // Each profile gets killgw _all_ followed by a rescan, matching the sequence the test name
    // covers. The killgw replies are not checked.
    m_sw.console(QStringLiteral("sofia profile internal killgw _all_"));
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia profile internal rescan")).startsWith(QLatin1String("Reload XML [Success]")));
    m_sw.console(QStringLiteral("sofia profile external killgw _all_"));
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia profile external rescan")).startsWith(QLatin1String("Reload XML [Success]")));

    const QString xml = m_sw.console(QStringLiteral("sofia xmlstatus gateway"));
    // The status is an XML document; on failure the whole reply is printed.
    EXPECT_TRUE(xml.startsWith(QLatin1String("<?xml"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QLatin1String("<name>ingwrtp3001</name>")));
    // The internal gateway reaches REGED because it registers with the switch's own internal port.
    EXPECT_TRUE(xml.contains(QLatin1String("<state>REGED</state>")));
    // The realm exactly as written; the extension is the trunk's user name.
    EXPECT_TRUE(xml.contains(QLatin1String("<realm>10.0.0.5:5060</realm>")));
    // The extension reported for the external trunk is its user name, 0301234.
    EXPECT_TRUE(xml.contains(QLatin1String("<exten>0301234</exten>")));
    // The internal gateway registers with the switch itself.
    EXPECT_EQ(column(regDb, listSql), QStringList{QStringLiteral("rtp3001")});

    // Its leg loops back into the internal profile and is answered by the
    // RTP dialplan; the dialled leg's row comes first.
    const QString legSql =
        QStringLiteral("select accountcode||':'||callstate||':'||application_data from channels");
    // Starts a muted conference leg through the internal gateway. The "+OK" only means the dial
    // started, and the resulting legs are polled for below.
    EXPECT_TRUE(m_sw.console(QStringLiteral("conference 3001@cdquality++flags{mute|endconf} bgdial "
                                            "sofia/gateway/ingwrtp3001/rtp3001 3001 3001"))
                    .startsWith(QLatin1String("+OK")));
    // Polls until the channel table holds both legs. On timeout, the last rows are printed. Both
    // rows carry accountcode rtp3001: the dialled leg shows the conference data, and the answered
    // leg shows the paging data.
    EXPECT_TRUE(PaTest::waitUntil([&] {
        return column(QStringLiteral("db/core.db"), legSql)
               == QStringList{QStringLiteral("rtp3001:ACTIVE:3001@cdquality++flags{mute|endconf}"),
                              QStringLiteral("rtp3001:ACTIVE:239.0.0.1 5004")};
    })) << column(QStringLiteral("db/core.db"), legSql).join(QLatin1Char(',')).toStdString();
    // Ending the conference ends both legs.
    EXPECT_TRUE(m_sw.console(QStringLiteral("conference 3001 hup all")).startsWith(QLatin1String("+OK")));
    // Checked right away without polling, so both legs must be gone by the time the hup command
    // returns.
    EXPECT_TRUE(column(QStringLiteral("db/core.db"), legSql).isEmpty());

    // Only the internal profile's gateways are killed here.
    m_sw.console(QStringLiteral("sofia profile internal killgw _all_"));
    EXPECT_FALSE(m_sw.console(QStringLiteral("sofia xmlstatus gateway")).contains(QLatin1String("ingwrtp3001")));
    // Killing the gateway also removes its registration row.
    EXPECT_TRUE(column(regDb, listSql).isEmpty());
    // The external gateway is untouched by the internal killgw.
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia xmlstatus gateway")).contains(QLatin1String("exgwrtp3001")));

    // A test-only command forces a gateway state, and the xmlstatus output reflects it.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test gw exgwrtp3001 FAIL_WAIT")).startsWith(QLatin1String("+OK")));
    EXPECT_TRUE(m_sw.console(QStringLiteral("sofia xmlstatus gateway")).contains(QLatin1String("<state>FAIL_WAIT</state>")));
}

TEST_F(SwitchConfigFiles, InboundCallsRunTheDialplanScriptAndReportOverHttp)
{
    // Receives the report that fshttp sends, at the port baked into the scripts.
    HttpCaptureListener http;
    ASSERT_GT(http.port(), 0);
    // Device calls run call_conference.lua with kind internal, and trunk calls run
    // voiptrunk_conference.lua with kind external.
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("scripts/call_conference.lua")), callScript(QStringLiteral("internal"), http.port())));
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("scripts/voiptrunk_conference.lua")),
                          callScript(QStringLiteral("external"), http.port())));
    ASSERT_TRUE(writeFile(m_sw.path(QStringLiteral("conf/dialplan/public/voip3001.xml")),
                          "<include>\n  <extension name=\"3001voiptrunk10.0.0.5:5060\">\n"
                          "    <condition field=\"network_addr\" expression=\"^(10.0.0.5)$\">\n"
                          "      <action application=\"log\" data=\"ipaddr=$1\"/>\n    </condition>\n"
                          "    <condition field=\"destination_number\" expression=\"^(0301234)$\">\n"
                          "      <action application=\"answer\"/>\n"
                          "      <action application=\"set\" data=\"called_num=3001\"/>\n"
                          "      <action application=\"set\" data=\"caller_num=${caller_id_number}\"/>\n"
                          "      <action application=\"lua\" data=\"voiptrunk_conference.lua\"/>\n"
                          "      <action application=\"conference\" data=\"3001@cdquality++flags{endconf}\"/>\n"
                          "    </condition>\n  </extension>\n</include>\n"));
    // The scripts and the dialplan were written after start, so a reload is needed before any
    // call.
    ASSERT_TRUE(m_sw.console(QStringLiteral("reloadxml")).startsWith(QLatin1String("+OK")));

    // A device calls its zone's number.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test call 6001 3001")).startsWith(QLatin1String("+OK")));
    // Exactly one report is awaited before the request is inspected.
    ASSERT_TRUE(PaTest::waitUntil([&] { return http.requests().size() == 1; }));
    QByteArray req = http.requests().at(0);
    // The request line, the form content type and the field order type, number, caller, conference
    // are all fixed.
    EXPECT_TRUE(req.startsWith("POST /fs/conference HTTP/1.1\r\n")) << req.toStdString();
    EXPECT_TRUE(req.contains("Content-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(req.endsWith("\r\n\r\ntype=internal&number=3001&caller=6001&conference=3001")) << req.toStdString();
    // One channel row. cid_name shows the directory user's name with its XML escape resolved.
    EXPECT_EQ(column(QStringLiteral("db/core.db"),
                     QStringLiteral("select accountcode||'|'||callstate||'|'||application_data||'|'||initial_cid_num||'|'||"
                                    "initial_dest||'|'||cid_name from channels")),
              QStringList{QStringLiteral("6001|ACTIVE|3001@cdquality++flags{endconf}|6001|3001|Hall A & B")});

    // A trunk call with a hostile caller number: no shell ever sees it.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test call +49;touch>pwned 0301234 profile=external src=10.0.0.5"))
                    .startsWith(QLatin1String("+OK")));
    // The trunk call's report is the second request.
    ASSERT_TRUE(PaTest::waitUntil([&] { return http.requests().size() == 2; }));
    req = http.requests().at(1);
    // Each special character arrives percent-encoded in the caller field: + becomes %2B, ; becomes
    // %3B and > becomes %3E.
    EXPECT_TRUE(req.endsWith("type=external&number=0301234&caller=%2B49%3Btouch%3Epwned&conference=3001"))
        << req.toStdString();
    // No file named pwned may appear, either in the switch directory or in its parent.
    EXPECT_FALSE(QFile::exists(m_sw.path(QStringLiteral("../pwned"))));
    EXPECT_FALSE(QFile::exists(m_sw.path(QStringLiteral("pwned"))));
    // A trunk call's channel carries the cid_name "Outbound Call" and the dialled trunk number.
    EXPECT_TRUE(column(QStringLiteral("db/core.db"), QStringLiteral("select cid_name||'|'||initial_dest from channels"))
                    .contains(QStringLiteral("Outbound Call|0301234")));

    // From the wrong address the trunk plan does not match.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test call 555 0301234 profile=external src=10.0.0.6")).startsWith(QLatin1String("-ERR")));
    // Caller 9999 calling zone 3001 is also expected to be refused.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test call 9999 3001")).startsWith(QLatin1String("-ERR")));
    // Neither refused call produced a report.
    EXPECT_EQ(http.requests().size(), 2);
}

// The script reader runs the character filter exactly as Lua would, and
// refuses, with a log line, every construct it does not know instead of
// running it differently: the call then goes on unreported.
TEST_F(SwitchConfigFiles, CallScriptReaderFiltersLikeLuaAndRefusesWhatItDoesNotKnow)
{
    HttpCaptureListener http;
    ASSERT_GT(http.port(), 0);
    // The trailing or "" keeps caller a string even when the variable is unset.
    const QString head = QStringLiteral("local caller=session:getVariable(\"caller_num\") or \"\";\n");
    // The report's caller field is the filtered c; the other fields and the port are fixed.
    const QString tail = QStringLiteral("local cmd = \"fshttp '\"..c..\"' 3001 3001 internal %1\"\nos.execute(cmd)\n").arg(http.port());
    // Rewrites the script, places one call, and returns the newest request only if the count grew;
    // otherwise it returns empty. No polling is needed, because the console answer comes after the
    // script has run.
    auto runScript = [&](const QString &middle) {
        EXPECT_TRUE(writeFile(m_sw.path(QStringLiteral("scripts/call_conference.lua")), (head + middle + tail).toUtf8()));
        const int before = http.requests().size();
        const QString answer = m_sw.console(QStringLiteral("test call 6001 3001"));
        EXPECT_TRUE(answer.startsWith(QLatin1String("+OK"))) << answer.toStdString();
        return http.requests().size() > before ? http.requests().last() : QByteArray();
    };

    // Accepted: sets with ranges, classes and escaped punctuation, nested
    // in parentheses and concatenations; the answer comes after the script ran.
    struct Accepted { const char *middle; const char *caller; };
    // Expected callers, worked through. "6001" has only allowed characters and stays "6001".
    // Deleting digits leaves "", and .."x" gives "x". "[^%w]" strips the space, quote and
    // semicolon from "a b'c;d", giving "abcd". "[%-_]" strips - and _ from "a-b_c", giving "abc".
    // The outer parentheses keep only gsub's first result.
    const Accepted accepted[] = {
        {"local c=(string.gsub(caller, \"[^0-9A-Za-z%+%*#%._%-]\", \"\"));\n", "6001"},
        {"local c=string.gsub(caller, \"[%d]\", \"\")..\"x\";\n", "x"},
        {"local c=(string.gsub(\"a b'c;d\", \"[^%w]\", \"\"));\n", "abcd"},
        {"local c=(string.gsub(\"a-b_c\", \"[%-_]\", \"\"));\n", "abc"},
    };
    for (const Accepted &a : accepted) {
        // Labels any failure with the script text that caused it.
        SCOPED_TRACE(a.middle);
        const QByteArray req = runScript(QString::fromUtf8(a.middle));
        EXPECT_TRUE(req.contains(QByteArray("&caller=") + a.caller + "&conference=")) << req.toStdString();
    }

    // Refused: function definitions, patterns beyond one set, replacements,
    // a nil subject, assignments without "local", method calls.
    const char *refused[] = {
        "local function q(v) return v end\nlocal c=q(caller);\n",
        "local c=(string.gsub(caller, \"%D\", \"\"));\n",
        "local c=(string.gsub(caller, \"[^%d]+\", \"\"));\n",
        "local c=(string.gsub(caller, \"[%Z]\", \"\"));\n",
        "local c=(string.gsub(caller, \"[^%d]\", \"x\"));\n",
        "local c=(string.gsub(caller, \"[^%d]\"));\n",
        "local c=(string.gsub(caller, \"[^\\\\q%d]\", \"\"));\n",
        "local c=(string.gsub(nothing, \"[^%d]\", \"\"));\n",
        "c=caller;\n",
        "local c=caller:gsub(\"[^%d]\", \"\");\n",
    };
    // Each refused script must still let the call succeed, while producing no report.
    for (const char *middle : refused) {
        SCOPED_TRACE(middle);
        EXPECT_TRUE(runScript(QString::fromUtf8(middle)).isEmpty());
    }
    QFile log(m_sw.path(QStringLiteral("log/switch.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> failures = log.readAll().split('\n');
    int logged = 0;
    // Counts log lines that name the call script and contain "failed:".
    for (const QByteArray &line : failures)
        logged += line.contains("call_conference.lua") && line.contains("failed:") ? 1 : 0;
    // One failure line per refused script. Accepted scripts must therefore log none, and no
    // refusal may log twice.
    EXPECT_EQ(logged, int(sizeof(refused) / sizeof(refused[0])));
}

TEST_F(SwitchConfigFiles, IntercomCallsBridgeToARegisteredDevice)
{
    // The caller and callee legs should both show the original caller and destination.
    const QString sql = QStringLiteral("select accountcode||':'||callstate||':'||initial_cid_num||':'||initial_dest from channels");
    // Not registered: the call fails and leaves nothing behind.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test call 2000 6001")).startsWith(QLatin1String("-ERR")));
    // A failed intercom call leaves no channel row.
    EXPECT_TRUE(column(QStringLiteral("db/core.db"), sql).isEmpty());

    // Registers 6001 through a test command, so the next call can be bridged to it.
    ASSERT_TRUE(m_sw.console(QStringLiteral("test reg add 6001")).startsWith(QLatin1String("+OK")));
    const QString answer = m_sw.console(QStringLiteral("test call 2000 6001"));
    ASSERT_TRUE(answer.startsWith(QLatin1String("+OK "))) << answer.toStdString();
    // Both legs become ACTIVE, one with accountcode 2000 and one with 6001, sharing initial caller
    // 2000 and destination 6001.
    EXPECT_TRUE(PaTest::waitUntil([&] {
        return column(QStringLiteral("db/core.db"), sql)
               == QStringList{QStringLiteral("2000:ACTIVE:2000:6001"), QStringLiteral("6001:ACTIVE:2000:6001")};
    })) << column(QStringLiteral("db/core.db"), sql).join(QLatin1Char(',')).toStdString();
    // Either side hanging up ends the call.
    EXPECT_TRUE(m_sw.console(QStringLiteral("test hangup 6001")).startsWith(QLatin1String("+OK")));
    // Hanging up the callee clears both rows right away, without polling.
    EXPECT_TRUE(column(QStringLiteral("db/core.db"), sql).isEmpty());
}

TEST(Fshttp, ChecksItsArguments)
{
    const QString fshttp = PaTest::switchDir() + QStringLiteral("/internal_exe/fshttp");
    // Bad argument sets: none at all; four arguments with no port; a kind that is neither internal
    // nor external; a port with trailing text; and a port above 65535.
    const QList<QStringList> bad = {
        {},
        {QStringLiteral("6001"), QStringLiteral("3001"), QStringLiteral("3001"), QStringLiteral("internal")},
        {QStringLiteral("6001"), QStringLiteral("3001"), QStringLiteral("3001"), QStringLiteral("sideways"), QStringLiteral("80")},
        {QStringLiteral("6001"), QStringLiteral("3001"), QStringLiteral("3001"), QStringLiteral("internal"), QStringLiteral("80x")},
        {QStringLiteral("6001"), QStringLiteral("3001"), QStringLiteral("3001"), QStringLiteral("internal"), QStringLiteral("70000")},
    };
    for (const QStringList &args : bad) {
        QProcess p;
        p.start(fshttp, args);
        // Waits up to 10 seconds, so a hang counts as a failure instead of blocking the run.
        ASSERT_TRUE(PaTest::waitForEnd(p, 10000));
        // Every rejected set must exit with code 2, and the arguments are printed on failure.
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
    }
}
