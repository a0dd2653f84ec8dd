/*
 * Stores typed application settings as string key/value pairs through a VelmarDBGuard, opening a
 * fresh guard for each read or write. Getters read the text and convert it, using a
 * caller-supplied default when the text is empty or does not parse. Setters turn values into text
 * and funnel into setString. Between begin and commit, setString queues each pair so that commit
 * can hand the whole batch to setConfigs in one call; otherwise it writes at once. A failed write
 * clears m_stored, after which setString returns early and commit reports false. initDefaults
 * seeds a fixed set of keys only where no value exists yet.
 */
#include "RDConfigure.h"

#include "VelmarDBGuard.h"

#include <utility>

namespace {

const QString kLanguage = QStringLiteral("langage");
const QString kRunOnBoot = QStringLiteral("run on boot");
const QString kSipInternalPort = QStringLiteral("sip internal port");
const QString kSipExternalPort = QStringLiteral("sip external port");
const QString kSipCodecs = QStringLiteral("sip codecs");
const QString kRtpStartPort = QStringLiteral("rtp start port");
const QString kRtpEndPort = QStringLiteral("rtp end port");
const QString kWindowsSipPort = QStringLiteral("windows sip port");
const QString kNatEnable = QStringLiteral("nat enable");
const QString kHttpApiEnable = QStringLiteral("http api enable");
const QString kOnvifUsername = QStringLiteral("onvif username");
const QString kOnvifPassword = QStringLiteral("onvif password");
const QString kHttpServerPort = QStringLiteral("http server port");
const QString kSocketServerPort = QStringLiteral("socket server port");
const QString kSipInternalIp = QStringLiteral("sip internal ip");
const QString kSipInternalNetmask = QStringLiteral("sip internal netmask");
const QString kSipExternalIp = QStringLiteral("sip external ip");
const QString kAuthEnable = QStringLiteral("auth enable");
const QString kAuthUsername = QStringLiteral("auth username");
const QString kAuthPassword = QStringLiteral("auth password");
const QString kCallDeviceId = QStringLiteral("call device id");
const QString kCallConferenceId = QStringLiteral("call conference id");
const QString kPrayEnable = QStringLiteral("pray enable");
const QString kWsEnable = QStringLiteral("ws enable");
const QString kWsPort = QStringLiteral("ws port");
const QString kKelCode = QStringLiteral("kelcode");
const QString kKelCodeEnable = QStringLiteral("kelcode enable");

// Shared by the seeded default and the sipCodecs getter, so the codec list read back is the same
// whether or not the key was seeded.
const QString kDefaultCodecs = QStringLiteral("OPUS,G722,PCMU,PCMA");

} // namespace

RDConfigure::RDConfigure() = default;

RDConfigure::~RDConfigure() = default;

// Only keys with no stored value are written, so values already set survive repeated calls. The 14
// seeded values match the fallbacks used by their getters, except language, which the getter reads
// with no fallback of its own.
void RDConfigure::initDefaults()
{
    static const QVector<QPair<QString, QString>> defaults = {
        {kLanguage, QStringLiteral("English")},
        {kRunOnBoot, QStringLiteral("false")},
        {kSipInternalPort, QStringLiteral("5060")},
        {kSipExternalPort, QStringLiteral("5080")},
        {kSipCodecs, kDefaultCodecs},
        {kRtpStartPort, QStringLiteral("16384")},
        {kRtpEndPort, QStringLiteral("32768")},
        {kWindowsSipPort, QStringLiteral("22000")},
        {kNatEnable, QStringLiteral("false")},
        {kHttpApiEnable, QStringLiteral("false")},
        {kOnvifUsername, QStringLiteral("admin")},
        {kOnvifPassword, QStringLiteral("804271")},
        {kHttpServerPort, QStringLiteral("9391")},
        {kSocketServerPort, QStringLiteral("9390")},
    };
    // Seeding writes straight through the guard, bypassing begin/commit queuing and leaving
    // m_stored untouched.
    VelmarDBGuard guard(nullptr);
    for (const auto &entry : defaults) {
        if (!guard->hasConfig(entry.first))
            guard->setConfig(entry.first, entry.second);
    }
}

// The default is passed through to getConfig; this method adds no fallback of its own.
QString RDConfigure::getString(const QString &key, const QString &defaultValue) const
{
    VelmarDBGuard guard(nullptr);
    return guard->getConfig(key, defaultValue);
}

void RDConfigure::setString(const QString &key, const QString &value)
{
    // Once an earlier write has failed, every later set call is dropped here, including ones made
    // between begin and commit.
    if (!m_stored)
        return;
    if (m_holding) {
        // While holding, nothing reaches the database; two writes to the same key both stay in the
        // batch, in call order.
        m_held.append({key, value});
        return;
    }
    VelmarDBGuard guard(nullptr);
    // The result of each direct write decides whether later writes are attempted at all.
    m_stored = guard->setConfig(key, value);
}

// Clearing m_held means a second begin before commit discards the writes queued so far.
void RDConfigure::begin()
{
    m_holding = true;
    m_held.clear();
}

bool RDConfigure::commit()
{
    m_holding = false;
    // std::exchange moves the batch out and leaves m_held empty, so a failed setConfigs leaves no
    // stale pairs for the next commit.
    const QVector<QPair<QString, QString>> held = std::exchange(m_held, {});
    // An empty batch, or an earlier failure, opens no guard and just returns the current m_stored.
    if (m_stored && !held.isEmpty()) {
        VelmarDBGuard guard(nullptr);
        m_stored = guard->setConfigs(held);
    }
    return m_stored;
}

int RDConfigure::getInt(const QString &key, int defaultValue) const
{
    const QString text = getString(key);
    // Empty text gives the default, and so does text that toInt rejects, e.g. "80x" or a number
    // outside the int range.
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

void RDConfigure::setInt(const QString &key, int value)
{
    setString(key, QString::number(value));
}

bool RDConfigure::getBool(const QString &key, bool defaultValue) const
{
    const QString text = getString(key);
    // Only the exact lowercase words written by setBool count; "True", "1" or an empty value give
    // the default.
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return defaultValue;
}

void RDConfigure::setBool(const QString &key, bool value)
{
    setString(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

QString RDConfigure::language() const { return getString(kLanguage); }
void RDConfigure::setLanguage(const QString &value) { setString(kLanguage, value); }
bool RDConfigure::runOnBoot() const { return getBool(kRunOnBoot, false); }
void RDConfigure::setRunOnBoot(bool value) { setBool(kRunOnBoot, value); }
int RDConfigure::sipInternalPort() const { return getInt(kSipInternalPort, 5060); }
void RDConfigure::setSipInternalPort(int value) { setInt(kSipInternalPort, value); }
int RDConfigure::sipExternalPort() const { return getInt(kSipExternalPort, 5080); }
void RDConfigure::setSipExternalPort(int value) { setInt(kSipExternalPort, value); }
QString RDConfigure::sipCodecs() const { return getString(kSipCodecs, kDefaultCodecs); }
void RDConfigure::setSipCodecs(const QString &value) { setString(kSipCodecs, value); }
int RDConfigure::rtpStartPort() const { return getInt(kRtpStartPort, 16384); }
void RDConfigure::setRtpStartPort(int value) { setInt(kRtpStartPort, value); }
int RDConfigure::rtpEndPort() const { return getInt(kRtpEndPort, 32768); }
void RDConfigure::setRtpEndPort(int value) { setInt(kRtpEndPort, value); }
bool RDConfigure::natEnable() const { return getBool(kNatEnable, false); }
void RDConfigure::setNatEnable(bool value) { setBool(kNatEnable, value); }
bool RDConfigure::httpApiEnable() const { return getBool(kHttpApiEnable, false); }
void RDConfigure::setHttpApiEnable(bool value) { setBool(kHttpApiEnable, value); }
QString RDConfigure::onvifUsername() const { return getString(kOnvifUsername, QStringLiteral("admin")); }
void RDConfigure::setOnvifUsername(const QString &value) { setString(kOnvifUsername, value); }
QString RDConfigure::onvifPassword() const { return getString(kOnvifPassword, QStringLiteral("804271")); }
void RDConfigure::setOnvifPassword(const QString &value) { setString(kOnvifPassword, value); }
int RDConfigure::httpServerPort() const { return getInt(kHttpServerPort, 9391); }
void RDConfigure::setHttpServerPort(int value) { setInt(kHttpServerPort, value); }
QString RDConfigure::sipInternalIp() const { return getString(kSipInternalIp); }
void RDConfigure::setSipInternalIp(const QString &value) { setString(kSipInternalIp, value); }
QString RDConfigure::sipInternalNetmask() const { return getString(kSipInternalNetmask); }
void RDConfigure::setSipInternalNetmask(const QString &value) { setString(kSipInternalNetmask, value); }
QString RDConfigure::sipExternalIp() const { return getString(kSipExternalIp); }
void RDConfigure::setSipExternalIp(const QString &value) { setString(kSipExternalIp, value); }
// These enable flags are stored as integers with default 0, not as the "true"/"false" text used by
// natEnable or runOnBoot.
int RDConfigure::authEnable() const { return getInt(kAuthEnable, 0); }
void RDConfigure::setAuthEnable(int value) { setInt(kAuthEnable, value); }
QString RDConfigure::authUsername() const { return getString(kAuthUsername); }
void RDConfigure::setAuthUsername(const QString &value) { setString(kAuthUsername, value); }
QString RDConfigure::authPassword() const { return getString(kAuthPassword); }
void RDConfigure::setAuthPassword(const QString &value) { setString(kAuthPassword, value); }
QString RDConfigure::callDeviceId() const { return getString(kCallDeviceId); }
void RDConfigure::setCallDeviceId(const QString &value) { setString(kCallDeviceId, value); }
QString RDConfigure::callConferenceId() const { return getString(kCallConferenceId); }
void RDConfigure::setCallConferenceId(const QString &value) { setString(kCallConferenceId, value); }
int RDConfigure::prayEnable() const { return getInt(kPrayEnable, 0); }
void RDConfigure::setPrayEnable(int value) { setInt(kPrayEnable, value); }
int RDConfigure::wsEnable() const { return getInt(kWsEnable, 0); }
void RDConfigure::setWsEnable(int value) { setInt(kWsEnable, value); }
// The ws port is not among the seeded keys, so its default 9024 comes only from this getter.
int RDConfigure::wsPort() const { return getInt(kWsPort, 9024); }
void RDConfigure::setWsPort(int value) { setInt(kWsPort, value); }
QString RDConfigure::kelCode() const { return getString(kKelCode); }
void RDConfigure::setKelCode(const QString &value) { setString(kKelCode, value); }
int RDConfigure::kelCodeEnable() const { return getInt(kKelCodeEnable, 0); }
void RDConfigure::setKelCodeEnable(int value) { setInt(kKelCodeEnable, value); }
