/*
 * Tests for the writer of the switch's configuration files, run against a fresh temporary switch
 * folder per test, reading each written file back through parseConfigFile and checking the values
 * it carries. The SwitchTree fixture makes only the parent folders, so each writer must create its
 * own leaf folder, and one test removes a parent to check that it is not made. Inputs that could
 * break the XML, escape the folder or produce an unusable file must be refused with no file
 * written or changed. The last tests check the file as a whole: a concurrent reader sees only
 * complete old or new content, and a disk that refuses writes leaves the old file intact.
 */
#include "ConfigXml.h"
#include "FSConfigWriter.h"
#include "FileWritesRefused.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

// A switch folder laid out like the shipped package: the writers create only
// the leaf folders, so their parents must be there.
class SwitchTree : public ::testing::Test
{
protected:
    // Runs before every test, so each test starts from the same four parent folders and no files.
    void SetUp() override
    {
        // An invalid QTemporaryDir has an empty path, which would put the switch folder at the
        // filesystem root, so the test stops here first.
        ASSERT_TRUE(m_tmp.isValid());
        m_dir = m_tmp.path() + QStringLiteral("/RUVIDAZA");
        // Leaf folders such as conf/directory/default, conf/dialplan/public or
        // conf/autoload_configs are left out on purpose, so every successful write also shows that
        // the writer made its own leaf folder.
        for (const char *sub : {"conf/directory", "conf/dialplan", "conf/sip_profiles", "scripts"})
            ASSERT_TRUE(QDir().mkpath(m_dir + QLatin1Char('/') + QLatin1String(sub)));
    }

    QString path(const QString &rel) const { return m_dir + QLatin1Char('/') + rel; }
    // A file that is missing or does not parse comes back with ok false and an error text, which
    // the tests print on failure.
    ConfigFile parse(const QString &rel) const { return parseConfigFile(path(rel)); }
    bool exists(const QString &rel) const { return QFileInfo::exists(path(rel)); }
    // Reads raw bytes rather than parsed XML, so tests can compare files byte for byte and check
    // details such as a trailing newline.
    QByteArray bytes(const QString &rel) const
    {
        QFile f(path(rel));
        // A missing or unreadable file gives an empty array, so tests that need the file to exist
        // check for emptiness separately.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Removed with its contents when the fixture is destroyed after each test.
    QTemporaryDir m_tmp;
    QString m_dir;
};

// A match anywhere in the subject counts, so the negative cases (a longer number, an extra leading
// digit) fail only if the written expression anchors itself.
bool fullMatch(const QString &expression, const QString &subject)
{
    const QRegularExpression re(expression);
    // EXPECT rather than ASSERT because the helper returns a value; an invalid pattern records a
    // failure and then simply does not match.
    EXPECT_TRUE(re.isValid()) << expression.toStdString();
    return re.match(subject).hasMatch();
}

} // namespace

TEST_F(SwitchTree, DirectoryUserCarriesValuesExactlyWhateverTheyContain)
{
    // The wanted values differ from the inputs in two cases: an empty name falls back to the id
    // (6002), and an empty password becomes the $${default_password} variable (6003).
    struct Case
    {
        QString id, name, password, wantName, wantPassword;
    } cases[] = {
        {"6001", "Hall", "secret", "Hall", "secret"},
        {"6002", "", "pw", "6002", "pw"},
        {"6003", "Lobby", "", "Lobby", "$${default_password}"},
        {"6004", "A & B <\"east\"> 'wing'", "p\"<&'>x", "A & B <\"east\"> 'wing'", "p\"<&'>x"},
        {"6005", QString::fromUtf8("Küche 北"), QString::fromUtf8("pässwörd"), QString::fromUtf8("Küche 北"),
         QString::fromUtf8("pässwörd")},
        {"4001", "4001", "4001", "4001", "4001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Each case overwrites nothing else: the id becomes the file name, so the six cases leave
        // six files.
        ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, c.id, c.name, c.password));
        const QString rel = QStringLiteral("conf/directory/default/%1.xml").arg(c.id);
        const ConfigFile f = parse(rel);
        ASSERT_TRUE(f.ok) << f.error.toStdString();
        // Exactly one top-level element, so nothing was appended after the document.
        EXPECT_EQ(f.roots, 1);
        ASSERT_TRUE(f.find("user"));
        EXPECT_EQ(f.find("user")->attributes.value("id"), c.id);
        // Quotes, ampersands and angle brackets (6004) and non-ASCII text (6005) must come back
        // unchanged after parsing, so the writer has to escape them.
        EXPECT_EQ(f.param("password"), c.wantPassword);
        EXPECT_EQ(f.param("vm-password"), c.wantPassword);
        EXPECT_EQ(f.param("accountcode", "variable"), c.id);
        EXPECT_EQ(f.param("user_context", "variable"), "default");
        EXPECT_EQ(f.param("effective_caller_id_name", "variable"), c.wantName);
        EXPECT_EQ(f.param("effective_caller_id_number", "variable"), c.id);
        EXPECT_EQ(f.param("outbound_caller_id_name", "variable"), "$${outbound_caller_name}");
        EXPECT_EQ(f.param("callgroup", "variable"), "techsupport");
        // One user element and exactly two params: nothing injected.
        EXPECT_EQ(f.all("user").size(), 1);
        // Only password and vm-password are param elements; the values read with "variable" are
        // other elements, so a third param would mean injected markup.
        EXPECT_EQ(f.all("param").size(), 2);
        // Checked on the raw bytes, because the parser ignores trailing whitespace.
        EXPECT_FALSE(bytes(rel).endsWith('\n'));
    }
}

TEST_F(SwitchTree, UnusableUserValuesAreRefusedAndLeaveTheOldFile)
{
    ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "good"));
    // Snapshot of the good file; each refused rewrite below must leave these exact bytes.
    const QByteArray before = bytes("conf/directory/default/6001.xml");

    // Line feed, carriage return and NUL are each refused, whether in the name or the password.
    EXPECT_FALSE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "two\nlines"));
    EXPECT_FALSE(FSConfigWriter::writeUser(m_dir, "6001", "Ha\rll", "good"));
    EXPECT_FALSE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", QString("nul") + QChar(0) + "x"));
    // Compared as std::string so that a mismatch prints readable text.
    EXPECT_EQ(bytes("conf/directory/default/6001.xml").toStdString(), before.toStdString());

    // Ids become file names: nothing may leave the folder or hide in it.
    const QString outside = path("conf/directory/victim.xml");
    {
        // A file one level above the user folder, which ../victim would resolve to if ids were
        // used as paths unchecked.
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Covers parent-folder steps, a dot file, a separator, an empty id, an id 65 characters long,
    // a blank and a bare "..".
    for (const QString &id : {QString("../victim"), QString("../../conf/directory/victim"), QString(".hidden"),
                              QString("a/b"), QString(""), QString(65, 'x'), QString("60 01"), QString("..")}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(FSConfigWriter::writeUser(m_dir, id, "n", "p"));
        // Removal applies the same id rules, so a bad id cannot delete the outside file either.
        EXPECT_FALSE(FSConfigWriter::removeUser(m_dir, id));
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    // Without a switch folder nothing is written or deleted anywhere.
    EXPECT_FALSE(FSConfigWriter::writeUser(QString(), "6001", "n", "p"));
    EXPECT_FALSE(FSConfigWriter::removeUser(QString(), "6001"));
    EXPECT_FALSE(FSConfigWriter::writeSwitchConf(QString(), 1000, 2000));
    // QDir::Hidden makes a dot file or a leftover temporary file show up; only the first user's
    // file may remain.
    const QStringList left = QDir(path("conf/directory/default")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{"6001.xml"});
}

// Removing is idempotent: an absent file counts as removed, so the second call also returns true.
TEST_F(SwitchTree, RemovingAUserDeletesItsFileAndToleratesAbsence)
{
    ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "a", "b"));
    EXPECT_TRUE(FSConfigWriter::removeUser(m_dir, "6001"));
    EXPECT_FALSE(exists("conf/directory/default/6001.xml"));
    EXPECT_TRUE(FSConfigWriter::removeUser(m_dir, "6001"));
}

TEST_F(SwitchTree, RtpOutputWritesUserDialplanAndGateway)
{
    // One call writes three files, a user, a public dialplan extension and an internal gateway,
    // all named after the group id.
    ASSERT_TRUE(FSConfigWriter::writeRtpGroup(m_dir, "3001", "192.168.1.10", 5060, "239.0.0.1:5004"));

    const ConfigFile user = parse("conf/directory/default/rtp3001.xml");
    ASSERT_TRUE(user.ok);
    EXPECT_EQ(user.find("user")->attributes.value("id"), "rtp3001");
    // The RTP user's password is its own name, and the gateway below registers with the same pair.
    EXPECT_EQ(user.param("password"), "rtp3001");
    EXPECT_EQ(user.param("effective_caller_id_name", "variable"), "rtp3001");

    const ConfigFile plan = parse("conf/dialplan/public/rtp3001.xml");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.find("extension")->attributes.value("name"), "rtp3001");
    const QString expr = plan.find("condition", "field", "destination_number")->attributes.value("expression");
    EXPECT_TRUE(fullMatch(expr, "rtp3001"));
    // One extra digit must not match, so the written expression has to be anchored at both ends.
    EXPECT_FALSE(fullMatch(expr, "rtp30011"));
    const QVector<ConfigElement> actions = plan.all("action");
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0].attributes.value("application"), "answer");
    EXPECT_EQ(actions[1].attributes.value("application"), "esf_page_group");
    EXPECT_EQ(actions[1].attributes.value("data"), "239.0.0.1 5004");

    const ConfigFile gw = parse("conf/sip_profiles/internal/ingwrtp3001.xml");
    ASSERT_TRUE(gw.ok);
    EXPECT_EQ(gw.find("gateway")->attributes.value("name"), "ingwrtp3001");
    EXPECT_EQ(gw.param("realm"), "192.168.1.10:5060");
    EXPECT_EQ(gw.param("username"), "rtp3001");
    EXPECT_EQ(gw.param("password"), "rtp3001");
    EXPECT_EQ(gw.param("register"), "true");

    // Removes all three files at once; a second removal of absent files still returns true.
    EXPECT_TRUE(FSConfigWriter::removeRtpGroup(m_dir, "3001"));
    EXPECT_FALSE(exists("conf/directory/default/rtp3001.xml"));
    EXPECT_FALSE(exists("conf/dialplan/public/rtp3001.xml"));
    EXPECT_FALSE(exists("conf/sip_profiles/internal/ingwrtp3001.xml"));
    EXPECT_TRUE(FSConfigWriter::removeRtpGroup(m_dir, "3001"));
}

TEST_F(SwitchTree, UnusableRtpAddressWritesNoRtpFileAtAll)
{
    // Refused shapes: no port, two colons, empty host, port 0, a non-numeric port, a port above
    // 65535, a blank in the host, and empty text.
    for (const QString &url : {QString("239.0.0.1"), QString("a:1:2"), QString(":5004"), QString("239.0.0.1:0"),
                               QString("239.0.0.1:x"), QString("239.0.0.1:70000"), QString("ho st:5004"),
                               QString("")}) {
        SCOPED_TRACE(url.toStdString());
        // checkRtpUrl returns an error text for a bad url and empty text for a good one, as the
        // last check shows.
        EXPECT_FALSE(FSConfigWriter::checkRtpUrl(url).isEmpty());
        EXPECT_FALSE(FSConfigWriter::writeRtpGroup(m_dir, "3001", "192.168.1.10", 5060, url));
        // None of the three files may appear, so the url is checked before anything is written.
        EXPECT_FALSE(exists("conf/directory/default/rtp3001.xml"));
        EXPECT_FALSE(exists("conf/dialplan/public/rtp3001.xml"));
        EXPECT_FALSE(exists("conf/sip_profiles/internal/ingwrtp3001.xml"));
    }
    EXPECT_TRUE(FSConfigWriter::checkRtpUrl("239.0.0.1:5004").isEmpty());
}

TEST_F(SwitchTree, TrunkDialplanMatchesTheTrunkLiterallyAndGatewayCarriesItsValues)
{
    // Quote, ampersand and angle brackets must come back unchanged in the gateway's password
    // param.
    const QString password = "pa\"ss&<word>";
    ASSERT_TRUE(FSConfigWriter::writeTrunkGroup(m_dir, "3002", "10.0.0.5", 5060, "+4930123", password, "Trunk A",
                                                "3600"));
    const ConfigFile plan = parse("conf/dialplan/public/voip3002.xml");
    ASSERT_TRUE(plan.ok) << plan.error.toStdString();
    // The extension name joins the group id, the word voiptrunk and server:port.
    EXPECT_EQ(plan.find("extension")->attributes.value("name"), "3002voiptrunk10.0.0.5:5060");

    const QString addr = plan.find("condition", "field", "network_addr")->attributes.value("expression");
    EXPECT_TRUE(fullMatch(addr, "10.0.0.5"));
    EXPECT_FALSE(fullMatch(addr, "10a0b0c5")); // a dot is not "any character"
    // An extra leading digit must fail, so the address expression is anchored and its dots
    // escaped.
    EXPECT_FALSE(fullMatch(addr, "110.0.0.5"));

    const QString dest = plan.find("condition", "field", "destination_number")->attributes.value("expression");
    EXPECT_TRUE(fullMatch(dest, "+4930123"));
    // The plus sign is matched literally: without it, or doubled, the number must not match.
    EXPECT_FALSE(fullMatch(dest, "4930123"));
    EXPECT_FALSE(fullMatch(dest, "++4930123"));

    QStringList apps, data;
    for (const ConfigElement &a : plan.all("action")) {
        apps << a.attributes.value("application");
        data << a.attributes.value("data");
    }
    EXPECT_EQ(apps, (QStringList{"log", "answer", "set", "set", "lua", "conference"}));
    // mid(2) skips the log and answer actions and checks the data of the last four in order.
    EXPECT_EQ(data.mid(2), (QStringList{"called_num=3002", "caller_num=${caller_id_number}",
                                        "voiptrunk_conference.lua", "3002@cdquality++flags{endconf}"}));

    const ConfigFile gw = parse("conf/sip_profiles/external/exgwrtp3002.xml");
    ASSERT_TRUE(gw.ok) << gw.error.toStdString();
    EXPECT_EQ(gw.find("gateway")->attributes.value("name"), "exgwrtp3002");
    EXPECT_EQ(gw.param("realm"), "10.0.0.5:5060");
    EXPECT_EQ(gw.param("username"), "+4930123");
    EXPECT_EQ(gw.param("password"), password);
    EXPECT_EQ(gw.param("register"), "true");
    EXPECT_EQ(gw.param("expire-seconds"), "3600");
    // Exactly five params; the display name "Trunk A" is not written as one.
    EXPECT_EQ(gw.all("param").size(), 5);

    // Turning the trunk off removes both files; a second removal is harmless.
    EXPECT_TRUE(FSConfigWriter::removeTrunkGroup(m_dir, "3002"));
    EXPECT_FALSE(exists("conf/dialplan/public/voip3002.xml"));
    EXPECT_FALSE(exists("conf/sip_profiles/external/exgwrtp3002.xml"));
    EXPECT_TRUE(FSConfigWriter::removeTrunkGroup(m_dir, "3002"));
}

TEST_F(SwitchTree, TrunkGivenByHostNameMatchesItsAddresses)
{
    // An empty display name is accepted here.
    ASSERT_TRUE(FSConfigWriter::writeTrunkGroup(m_dir, "3003", "localhost", 5070, "100", "pw", "", "60"));
    const ConfigFile plan = parse("conf/dialplan/public/voip3003.xml");
    ASSERT_TRUE(plan.ok);
    const QString addr = plan.find("condition", "field", "network_addr")->attributes.value("expression");
    // The address expression must match the loopback address that localhost stands for, while the
    // realm below keeps the host name as given.
    EXPECT_TRUE(fullMatch(addr, "127.0.0.1")) << addr.toStdString();
    EXPECT_EQ(parse("conf/sip_profiles/external/exgwrtp3003.xml").param("realm"), "localhost:5070");
}

TEST_F(SwitchTree, UnusableTrunkValuesAreRefusedWithoutFiles)
{
    struct Case
    {
        const char *why;
        QString server;
        int port;
        QString number, password, expire;
    } cases[] = {
        {"port 0", "10.0.0.5", 0, "100", "pw", "60"},
        {"port too big", "10.0.0.5", 70000, "100", "pw", "60"},
        {"blank in server", "10.0.0 .5", 5060, "100", "pw", "60"},
        {"empty server", "", 5060, "100", "pw", "60"},
        {"server with quote", "a\"b", 5060, "100", "pw", "60"},
        {"empty number", "10.0.0.5", 5060, "", "pw", "60"},
        {"number with blank", "10.0.0.5", 5060, "1 00", "pw", "60"},
        {"password with line break", "10.0.0.5", 5060, "100", "p\nw", "60"},
        {"expiry not seconds", "10.0.0.5", 5060, "100", "pw", "1h"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(FSConfigWriter::writeTrunkGroup(m_dir, "3002", c.server, c.port, c.number, c.password, "",
                                                     c.expire));
        // checkTrunk takes the port as text, so port 0 arrives as "0" and the too-big port as
        // "70000"; each case must give a non-empty error.
        EXPECT_FALSE(FSConfigWriter::checkTrunk(c.server, QString::number(c.port), c.number, c.password, c.expire)
                         .isEmpty());
        // No dialplan or gateway file may exist after any refused case.
        EXPECT_FALSE(exists("conf/dialplan/public/voip3002.xml"));
        EXPECT_FALSE(exists("conf/sip_profiles/external/exgwrtp3002.xml"));
    }
}

// The trunk state shown to the operator is found by comparing the gateway's
// realm with a key built from the stored texts: the key must be what the
// writer wrote, however the port text was typed.
TEST_F(SwitchTree, TrunkRealmKeyEqualsTheWrittenRealm)
{
    for (const QString &portText : {QString("5060"), QString("05060"), QString(" 5060"), QString("5060 ")}) {
        SCOPED_TRACE(portText.toStdString());
        const int port = FSConfigWriter::trunkPort(portText);
        // An empty expiry text is accepted, unlike the "1h" refused above.
        ASSERT_TRUE(FSConfigWriter::writeTrunkGroup(m_dir, "3004", "10.1.2.3", port, "200", "pw", "", ""));
        EXPECT_EQ(parse("conf/sip_profiles/external/exgwrtp3004.xml").param("realm"),
                  FSConfigWriter::trunkRealm("10.1.2.3", portText));
    }
    // Text that is not a number gives port 0, which writeTrunkGroup refuses.
    EXPECT_EQ(FSConfigWriter::trunkPort("abc"), 0);
}

TEST_F(SwitchTree, AccessListPrefixFollowsTheNetmask)
{
    struct Case
    {
        QString mask, cidr;
    } cases[] = {
        {"255.255.255.0", "192.168.1.20/24"},  {"255.255.0.0", "192.168.1.20/16"},
        {"255.255.255.128", "192.168.1.20/25"}, {"255.255.255.255", "192.168.1.20/32"},
        {"128.0.0.0", "192.168.1.20/1"},        {"", "192.168.0.0/16"},
        {"0.0.0.0", "192.168.0.0/16"},          {"255.255.255", "192.168.0.0/16"},
        {"255.255.256.0", "192.168.0.0/16"},    {"junk", "192.168.0.0/16"},
        {"255.0.255.0", "192.168.1.20/8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask.toStdString());
        // Written into conf/autoload_configs, which the fixture did not create.
        ASSERT_TRUE(FSConfigWriter::writeAcl(m_dir, "192.168.1.20", c.mask));
        const ConfigFile f = parse("conf/autoload_configs/acl.conf.xml");
        ASSERT_TRUE(f.ok);
        const ConfigElement *lan = f.find("list", "name", "lan");
        ASSERT_TRUE(lan);
        EXPECT_EQ(lan->attributes.value("default"), "deny");
        QStringList cidrs;
        for (const ConfigElement &n : f.all("node"))
            if (n.attributes.contains("cidr"))
                cidrs << n.attributes.value("cidr");
        // The two fixed private ranges come first, then the host's own entry keeping its host
        // address, not the network address.
        EXPECT_EQ(cidrs, (QStringList{"10.0.0.0/8", "172.16.0.0/12", c.cidr}));
        EXPECT_EQ(f.find("node", "domain", "$${domain}")->attributes.value("type"), "allow");
    }
    // An address carrying a quote and markup is refused, so no extra allow node can be slipped
    // into the list.
    EXPECT_FALSE(FSConfigWriter::writeAcl(m_dir, "192.168.1.20\"/><node type=\"allow\" cidr=\"0.0.0.0/0",
                                          "255.255.255.0"));
}

TEST_F(SwitchTree, SipSettingsHaveFourRootsAndFollowNat)
{
    struct Case
    {
        bool nat;
        QString codecs, external;
    } cases[] = {{false, "OPUS,G722", "192.168.1.20"}, {true, "PCMA", "autonat:203.0.113.7"}, {false, "", "192.168.1.20"}};
    for (const Case &c : cases) {
        ASSERT_TRUE(FSConfigWriter::writeSipConfigs(m_dir, "192.168.1.20", 5060, c.nat, "203.0.113.7", 5080, c.codecs));
        const ConfigFile f = parse("conf/custom_configs/sip_configs.xml");
        ASSERT_TRUE(f.ok);
        // Four top-level elements; the parser counts roots, and this file is not a single-root
        // document.
        EXPECT_EQ(f.roots, 4);
        QMap<QString, QString> set, stun;
        // Each pre-process element carries key=value data; cmd "set" entries go to one map, all
        // others to the stun map.
        for (const ConfigElement &e : f.all("X-PRE-PROCESS")) {
            const QString data = e.attributes.value("data");
            // Splits at the first '=', e.g. "internal_sip_port=5060" gives the key
            // internal_sip_port and the value 5060.
            const int eq = data.indexOf('=');
            (e.attributes.value("cmd") == "set" ? set : stun).insert(data.left(eq), data.mid(eq + 1));
        }
        EXPECT_EQ(set.value("internal_sip_port"), "5060");
        EXPECT_EQ(set.value("external_sip_port"), "5080");
        // An empty codec list is written as an empty value, not refused.
        EXPECT_EQ(set.value("global_codec_prefs"), c.codecs);
        EXPECT_EQ(set.value("outbound_codec_prefs"), c.codecs);
        EXPECT_EQ(set.value("local-network-acl"), "lan");
        EXPECT_EQ(set.value("apply-nat-acl"), "rfc1918.auto");
        EXPECT_EQ(stun.value("rtp_ip"), "192.168.1.20");
        EXPECT_EQ(stun.value("sip_ip"), "192.168.1.20");
        // With NAT the external addresses become "autonat:" followed by the public address;
        // without it they repeat the local address.
        EXPECT_EQ(stun.value("external_rtp_ip"), c.external);
        EXPECT_EQ(stun.value("external_sip_ip"), c.external);
    }
    // Refused: a local address that is not an IP address, NAT with no external address, and
    // internal port 0.
    EXPECT_FALSE(FSConfigWriter::writeSipConfigs(m_dir, "not an ip", 5060, false, "", 5080, "PCMU"));
    EXPECT_FALSE(FSConfigWriter::writeSipConfigs(m_dir, "192.168.1.20", 5060, true, "", 5080, "PCMU"));
    EXPECT_FALSE(FSConfigWriter::writeSipConfigs(m_dir, "192.168.1.20", 0, false, "", 5080, "PCMU"));
}

TEST_F(SwitchTree, CoreSettingsCarryTheRtpRange)
{
    ASSERT_TRUE(FSConfigWriter::writeSwitchConf(m_dir, 16384, 32768));
    const ConfigFile f = parse("conf/autoload_configs/switch.conf.xml");
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.param("rtp-start-port"), "16384");
    EXPECT_EQ(f.param("rtp-end-port"), "32768");
    // Session limit and ZRTP take fixed values whatever range is given.
    EXPECT_EQ(f.param("max-sessions"), "1000");
    EXPECT_EQ(f.param("rtp-enable-zrtp"), "false");
    // A start above the end, or a start of 0, is refused, and the earlier file keeps its values.
    EXPECT_FALSE(FSConfigWriter::writeSwitchConf(m_dir, 30000, 20000));
    EXPECT_FALSE(FSConfigWriter::writeSwitchConf(m_dir, 0, 20000));
    EXPECT_EQ(parse("conf/autoload_configs/switch.conf.xml").param("rtp-start-port"), "16384");
}

// What the scripts do is checked end to end against the switch (the
// manager's tests); here the port, the word per script and the filter that
// keeps caller text out of the command.
TEST_F(SwitchTree, CallScriptsCarryTheHttpPortAndTheirCallKind)
{
    ASSERT_TRUE(FSConfigWriter::writeCallConferenceScript(m_dir, 9391));
    ASSERT_TRUE(FSConfigWriter::writeTrunkConferenceScript(m_dir, 9391));
    for (const auto &p : {std::make_pair(QString("scripts/call_conference.lua"), QString("internal")),
                          std::make_pair(QString("scripts/voiptrunk_conference.lua"), QString("external"))}) {
        SCOPED_TRACE(p.first.toStdString());
        // value(0) on the filtered list gives empty text when no line matches, so a missing
        // command line fails the endsWith check instead of crashing.
        const QStringList lines = QString::fromUtf8(bytes(p.first)).split('\n');
        const QString cmd = lines.filter("local cmd =").value(0);
        // The command ends with the call kind word and the HTTP port, e.g. "' internal 9391\"".
        EXPECT_TRUE(cmd.endsWith(QStringLiteral("' %1 9391\"").arg(p.second))) << cmd.toStdString();
        EXPECT_EQ(lines.filter("os.execute(cmd)").size(), 1);
        // Each value is filtered down to a SIP user part's characters, and
        // only the filtered values are put into the command.
        for (const char *name : {"caller", "number", "conference"}) {
            // The Lua gsub pattern deletes every character other than digits, letters and + * # .
            // _ -, where % escapes a pattern character.
            EXPECT_EQ(lines.filter(QStringLiteral("local safe_%1=(string.gsub(%1, \"[^0-9A-Za-z%+%*#%._%-]\", \"\"));")
                                       .arg(QLatin1String(name)))
                          .size(),
                      1)
                << name;
        }
        // Captures each name after Lua's ".." concatenation in the command line, e.g. "..
        // safe_caller" gives safe_caller; any unfiltered variable joined in would appear in the
        // list.
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\\.\\.\\s*([A-Za-z_]\\w*)")).globalMatch(cmd);
        QStringList used;
        while (it.hasNext())
            used << it.next().captured(1);
        EXPECT_EQ(used, (QStringList{"safe_caller", "safe_number", "safe_conference"})) << cmd.toStdString();
    }
    // Ports 0 and 65536 are outside 1 to 65535 and are refused.
    EXPECT_FALSE(FSConfigWriter::writeCallConferenceScript(m_dir, 0));
    EXPECT_FALSE(FSConfigWriter::writeTrunkConferenceScript(m_dir, 65536));
}

TEST_F(SwitchTree, MissingParentFolderFailsWithoutCreatingIt)
{
    QDir(path("conf/dialplan")).removeRecursively();
    // The writer makes only the leaf public folder, never the missing conf/dialplan parent.
    EXPECT_FALSE(FSConfigWriter::writeRtpDialplan(m_dir, "3001", "239.0.0.1", 5004));
    EXPECT_FALSE(exists("conf/dialplan"));
}

// A reload may read a file at any moment while the program rewrites it: it
// must always find the whole old or the whole new file.
TEST_F(SwitchTree, ConcurrentReaderNeverSeesAMissingOrPartialFile)
{
    ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "first"));
    const QString file = path("conf/directory/default/6001.xml");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            const ConfigFile f = parseConfigFile(file);
            const QString pw = f.param("password");
            // Large passwords of 2000 and 3000 bytes make a partial read show up as a parse
            // failure or a value that matches none of the three.
            if (!f.ok || (pw != QString(2000, 'a') && pw != QString(3000, 'b') && pw != "first"))
                ++bad;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", i % 2 ? QString(2000, 'a') : QString(3000, 'b')));
    done = true;
    reader.join();
    // At least one read must have overlapped the rewrites for the zero count below to mean
    // anything.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(path("conf/directory/default")).entryList(QDir::Files | QDir::Hidden), QStringList{"6001.xml"});
}

// A rewrite the disk refuses leaves the file it was to replace as it was:
// the switch must never find an empty configuration file after a full disk.
TEST_F(SwitchTree, RewriteTheDiskRefusesLeavesTheOldFileWhole)
{
    ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "secret"));
    const QByteArray before = bytes("conf/directory/default/6001.xml");
    ASSERT_FALSE(before.isEmpty());
    {
        // The inner braces end `full`'s lifetime before the file is read back and compared.
        PaTest::FileWritesRefused full;
        ASSERT_TRUE(full.armed());
        EXPECT_FALSE(FSConfigWriter::writeUser(m_dir, "6001", "Lobby", "other"));
    }
    EXPECT_EQ(bytes("conf/directory/default/6001.xml"), before);
    // No temporary file from the refused write may be left beside the real one.
    EXPECT_EQ(QDir(path("conf/directory/default")).entryList(QDir::Files), QStringList{"6001.xml"});
}

// A start writes every file again. On a disk that takes no writes at all
// (a full copy-on-write disk, which needs new blocks even to rewrite), a
// file that already holds what it is to hold is written all the same: it
// is left as it is and counts as written, while a change is still refused.
TEST_F(SwitchTree, UnchangedFileCountsAsWrittenOnADiskThatTakesNoWrites)
{
    ASSERT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "secret"));
    const QByteArray before = bytes("conf/directory/default/6001.xml");
    {
        PaTest::FileWritesRefused full;
        ASSERT_TRUE(full.armed());
        // The same content as on disk counts as written without touching the file, while different
        // content is refused.
        EXPECT_TRUE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "secret"));
        EXPECT_FALSE(FSConfigWriter::writeUser(m_dir, "6001", "Hall", "changed"));
    }
    EXPECT_EQ(bytes("conf/directory/default/6001.xml"), before);
}
