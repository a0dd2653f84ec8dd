/*
 * SIP front end of the switch: it opens an "internal" and an "external" profile, each with its own
 * stack, and routes every stack event through onEvent into handlers for out-of-dialog requests,
 * INVITEs, call progress and gateway registrations. Calls are kept in m_calls by leg uuid, with
 * their profile, stack ids, codec and remote media, and the engine is told through mediaOpen,
 * mediaStart, mediaClose and killLeg as calls progress or end. Outbound gateway registrations live
 * in m_gateways with their own retry timers. start() must succeed before any event arrives, and
 * stop() hangs up calls and unregisters gateways before the profiles close.
 */
#include "SwitchSip.h"

#include "SipSdp.h"
#include "SwitchEngine.h"
#include "SwitchSdp.h"

#include <QDateTime>
#include <QDebug>
#include <QUuid>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/sdp_message.h>

#include <strings.h>

namespace {

// Wall-clock seconds; used as the registrar's clock and as the SDP session version.
qint64 epochNow()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Empty for a null URI or one without a user part.
QString userOf(const osip_uri_t *uri)
{
    return uri && uri->username ? QString::fromUtf8(uri->username) : QString();
}

// Case-insensitive; false for a null message or one that carries no method.
bool methodIs(const osip_message *m, const char *method)
{
    return m && m->sip_method && strcasecmp(m->sip_method, method) == 0;
}

void setBody(osip_message *m, const std::string &sdp)
{
    osip_message_set_body(m, sdp.data(), sdp.size());
    osip_message_set_content_type(m, "application/sdp");
}

// Quotes a display name: no quote or backslash survives inside it.
std::string displayName(const QString &name)
{
    std::string out;
    // Quotes, backslashes and control characters below 0x20 are dropped and each kept character is
    // converted to UTF-8 on its own, so `Ann "A" \x` becomes `Ann A x`.
    for (const QChar c : name) {
        if (c != QLatin1Char('"') && c != QLatin1Char('\\') && c.unicode() >= 0x20)
            out += QString(c).toStdString();
    }
    return out;
}

} // namespace

SwitchSip::SwitchSip(SwitchEngine *engine, const QByteArray &secret, QObject *parent)
    : QObject(parent), m_engine(engine), m_registrar(secret, QString())
{
    // The realm is set at construction so the registrar has one even before start().
    configChanged();
}

SwitchSip::~SwitchSip()
{
    stop();
}

void SwitchSip::configChanged()
{
    const SwitchConfig &cfg = m_engine->config();
    // Realm falls back from "domain" to "sip_ip" to 127.0.0.1.
    m_registrar.setRealm(cfg.var(QStringLiteral("domain"), cfg.var(QStringLiteral("sip_ip"), QStringLiteral("127.0.0.1"))));
}

bool SwitchSip::start(QString *error)
{
    const SwitchConfig &cfg = m_engine->config();
    const QString ip = cfg.var(QStringLiteral("sip_ip"), QStringLiteral("127.0.0.1"));
    bool okInt = false;
    bool okExt = false;
    const int internalPort = cfg.var(QStringLiteral("internal_sip_port"), QStringLiteral("5060")).toInt(&okInt);
    const int externalPort = cfg.var(QStringLiteral("external_sip_port"), QStringLiteral("5080")).toInt(&okExt);
    // A port that is not a number (toInt fails) or lies outside 1..65535 stops the start before
    // anything is bound.
    if (!okInt || !okExt || internalPort <= 0 || internalPort > 65535 || externalPort <= 0 || externalPort > 65535) {
        *error = QStringLiteral("bad SIP port in the configuration");
        return false;
    }
    // Both profiles share one handler, which hands onEvent the profile the event came from.
    auto handler = [this](SipProfile &p, SipStackEvent &ev) { onEvent(p, ev); };
    auto internal = std::make_unique<SipProfile>(QStringLiteral("internal"), this, handler);
    auto external = std::make_unique<SipProfile>(QStringLiteral("external"), this, handler);
    // If the external profile fails after the internal one opened, the local pointer closes it on
    // return; the members stay null, so sipRunning-style checks and stop() see nothing started.
    // `error` carries the failing profile's message.
    if (!internal->open(ip, internalPort, error) || !external->open(ip, externalPort, error))
        return false;
    // Members are set only after both opened, so a non-null m_internal means both profiles are up;
    // stop() tests only that one.
    m_internal = std::move(internal);
    m_external = std::move(external);
    configChanged();
    qInfo() << "SIP profiles up on" << ip << "internal" << internalPort << "external" << externalPort;
    return true;
}

void SwitchSip::stop()
{
    // Never started or already stopped: nothing to do.
    if (!m_internal)
        return;
    // Uuids are copied out first because hangup() erases from m_calls while the loop would still
    // walk it; the gateway names below are copied for the same reason with dropGateway().
    std::vector<QString> legs;
    for (const auto &c : m_calls)
        legs.push_back(c.first);
    for (const QString &uuid : legs)
        hangup(uuid);
    std::vector<QString> gws;
    for (const auto &g : m_gateways)
        gws.push_back(g.first);
    for (const QString &name : gws)
        dropGateway(name);
    // Closing sends the BYEs, CANCELs and unregistrations queued here
    // first; nothing more after that.
    m_internal->close();
    m_external->close();
    m_internal.reset();
    m_external.reset();
}

SipProfile *SwitchSip::profileNamed(const QString &name) const
{
    if (name == QLatin1String("internal"))
        return m_internal.get();
    if (name == QLatin1String("external"))
        return m_external.get();
    // Any other name yields null, which invite() and startGateway() treat as failure.
    return nullptr;
}

bool SwitchSip::admitted(const SipProfile &profile, const QString &sourceIp) const
{
    // Only the internal profile is filtered; the external profile admits every source.
    if (&profile != m_internal.get())
        return true;
    const SwitchConfig &cfg = m_engine->config();
    if (sourceIp == profile.ip())
        return true;  // this machine: the program's own agent, our gateways
    // The list name comes from "apply-inbound-acl", else "local-network-acl", else "lan"; a name
    // with no list defined admits everyone.
    const QString list = cfg.var(QStringLiteral("apply-inbound-acl"),
                                 cfg.var(QStringLiteral("local-network-acl"), QStringLiteral("lan")));
    if (!cfg.accessLists().hasList(list))
        return true;
    return cfg.accessLists().allows(list, sourceIp);
}

osip_message *SwitchSip::buildAnswer(SipProfile &profile, const SipStackEvent &ev, int status)
{
    osip_message *m = nullptr;
    // A transaction id of 0 means the request has no transaction, so the reply is built
    // statelessly from the request itself. Null is returned when building fails, and callers then
    // send nothing.
    const int rc = ev.tid == 0 ? profile.stack().messageBuildStatelessAnswer(ev.request, status, &m)
                               : profile.stack().messageBuildAnswer(ev.tid, status, &m);
    return rc == 0 ? m : nullptr;
}

void SwitchSip::sendAnswer(SipProfile &profile, const SipStackEvent &ev, int status, osip_message *m)
{
    // Must make the same stateless/stateful choice as buildAnswer for the same event.
    if (ev.tid == 0)
        profile.stack().messageSendStatelessAnswer(ev.request, status, m);
    else
        profile.stack().messageSendAnswer(ev.tid, status, m);
}

void SwitchSip::answer(SipProfile &profile, const SipStackEvent &ev, int status, const std::string &header,
                       const std::string &value)
{
    osip_message *m = buildAnswer(profile, ev, status);
    if (!m)
        return;
    // An empty header name adds no header.
    if (!header.empty())
        osip_message_set_header(m, header.c_str(), value.c_str());
    sendAnswer(profile, ev, status, m);
}

void SwitchSip::onEvent(SipProfile &profile, SipStackEvent &ev)
{
    switch (ev.type) {
    case SipStackEventType::MessageNew:
        onRequest(profile, ev);
        break;
    case SipStackEventType::CallInvite:
        onInvite(profile, ev);
        break;
    case SipStackEventType::CallReinvite:
        // Media stays as negotiated; refuse changes politely.
        profile.stack().callSendAnswer(ev.tid, 488, nullptr);
        break;
    case SipStackEventType::CallAnswered: {
        // The ACK goes out before the uuid lookup, so a 200 for a call no longer tracked is still
        // acknowledged.
        profile.stack().callSendAck(ev.did, nullptr);
        const QString uuid = uuidOf(profile, ev.cid);
        if (uuid.isEmpty())
            break;
        CallRef &call = m_calls[uuid];
        // A retransmitted 200 finds the call already answered and does not start media a second
        // time.
        if (call.answered)
            break;
        call.answered = true;
        call.did = ev.did;
        // Destroying the ring timer cancels the not-answered hangup armed in invite().
        call.ringTimer.reset();
        sdp_message *sdp = SipSdp::fromMessage(ev.response);
        const bool ok = sdp && SwitchSdp::pick(sdp, m_engine->mediaCodecs(), &call.codec, &call.remoteIp,
                                               &call.remotePort);
        // The parsed SDP is freed before acting on the result, whichever way it went.
        if (sdp)
            sdp_message_free(sdp);
        if (!ok) {
            qInfo() << "leg" << uuid << "answered without usable audio: ending it";
            // hangup() sends the BYE (the call is outbound), erases the entry and closes media;
            // killLeg then removes the leg from the engine.
            hangup(uuid);
            m_engine->killLeg(uuid);
            break;
        }
        m_engine->mediaStart(uuid, call.codec, call.remoteIp, call.remotePort);
        m_engine->legAnswered(uuid);
        break;
    }
    case SipStackEventType::CallAck:
        break;
    case SipStackEventType::CallRequestFailure:
    case SipStackEventType::CallServerFailure:
    case SipStackEventType::CallGlobalFailure:
    case SipStackEventType::CallRedirected: {
        // 0 when the event carries no response.
        const int status = ev.response ? osip_message_get_status_code(ev.response) : 0;
        const QString uuid = uuidOf(profile, ev.cid);
        // On a 401/407 for a tracked call the stack may resend the INVITE with stored credentials;
        // a return of 0 means it did, so the call is kept alive.
        if (!uuid.isEmpty() && (status == 401 || status == 407)) {
            if (profile.stack().automaticAction(ev.cid) == 0)
                break;  // retried with credentials; a give-up raises CallReleased
        }
        // The reason reads like "answered 486", or "answered 0" without a response.
        onCallEnded(profile, ev.cid, QStringLiteral("answered %1").arg(status));
        break;
    }
    case SipStackEventType::CallNoAnswer:
        onCallEnded(profile, ev.cid, QStringLiteral("no answer"));
        break;
    case SipStackEventType::CallCancelled:
        onCallEnded(profile, ev.cid, QStringLiteral("cancelled by the caller"));
        break;
    case SipStackEventType::CallClosed:
        onCallEnded(profile, ev.cid, QStringLiteral("BYE from the peer"));
        break;
    case SipStackEventType::CallReleased:
        onCallEnded(profile, ev.cid, QStringLiteral("released"));
        break;
    case SipStackEventType::RegistrationSuccess:
        onRegistration(profile, ev, true);
        break;
    case SipStackEventType::RegistrationFailure:
        onRegistration(profile, ev, false);
        break;
    default:
        break;
    }
}

// Linear scan over all calls; empty when none matches both profile and call id.
QString SwitchSip::uuidOf(const SipProfile &profile, int cid) const
{
    for (const auto &c : m_calls) {
        if (c.second.profile == &profile && c.second.cid == cid)
            return c.first;
    }
    return QString();
}

void SwitchSip::onCallEnded(const SipProfile &profile, int cid, const QString &why)
{
    for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
        if (it->second.profile != &profile || it->second.cid != cid)
            continue;
        const QString uuid = it->first;
        // The entry is erased before the engine is told, so a later hangup() for this uuid finds
        // nothing and sends nothing to a peer that already ended the call.
        m_calls.erase(it);
        qInfo() << "leg" << uuid << "ended:" << why;
        m_engine->mediaClose(uuid);
        m_engine->killLeg(uuid);
        return;
    }
}

void SwitchSip::onRequest(SipProfile &profile, SipStackEvent &ev)
{
    const QString source = QString::fromStdString(ev.remoteAddress);
    // OPTIONS gets 200 on either profile; REGISTER is accepted only on the internal profile from
    // an admitted source; any other out-of-dialog method gets 405 with an Allow list.
    if (methodIs(ev.request, "OPTIONS")) {
        answer(profile, ev, 200);
        return;
    }
    if (methodIs(ev.request, "REGISTER")) {
        if (&profile != m_internal.get()) {
            answer(profile, ev, 403);
            return;
        }
        if (!admitted(profile, source)) {
            qInfo() << "REGISTER refused by the access list:" << source;
            answer(profile, ev, 403);
            return;
        }
        onRegister(profile, ev);
        return;
    }
    answer(profile, ev, 405, "Allow", "INVITE, ACK, BYE, CANCEL, OPTIONS, REGISTER");
}

SwitchRegistrar::PasswordLookup SwitchSip::directory() const
{
    const SwitchConfig &cfg = m_engine->config();
    // The lookup holds the configuration by reference, so it reads the users as they stand when
    // the registrar calls it; unknown users give false.
    return [&cfg](const QString &user, QString *password) {
        auto it = cfg.users().constFind(user);
        if (it == cfg.users().constEnd())
            return false;
        *password = it->password;
        return true;
    };
}

void SwitchSip::onRegister(SipProfile &profile, SipStackEvent &ev)
{
    SwitchRegistrar::Result r = m_registrar.handle(ev.request, QString::fromStdString(ev.remoteAddress),
                                                   ev.remotePort, epochNow(), directory());
    // Challenges and refusals are answered with the registrar's status and optional header (such
    // as a 401 with its challenge); only refusals are logged.
    if (r.outcome != SwitchRegistrar::Outcome::Authorized) {
        if (r.outcome == SwitchRegistrar::Outcome::Refused)
            qInfo() << "REGISTER refused from" << ev.remoteAddress.c_str() << ":" << r.reason;
        answer(profile, ev, r.status, r.challengeHeader, r.challengeValue);
        return;
    }
    // A request that neither binds nor unbinds still gets a plain 200 below.
    if (r.unbind) {
        m_engine->removeRegistration(r.user);
    } else if (r.bind) {
        r.registration.answer = AnswerMode::Sip;
        m_engine->addRegistration(r.registration);
    }
    osip_message *m = buildAnswer(profile, ev, 200);
    if (!m)
        return;
    if (r.bind) {
        // The granted expiry is echoed both as a Contact parameter and as an Expires header, e.g.
        // "<sip:100@host>" with 300 becomes "<sip:100@host>;expires=300".
        const QString contact = r.registration.contact + QStringLiteral(";expires=%1").arg(r.grantedExpires);
        osip_message_set_contact(m, contact.toUtf8().constData());
        osip_message_set_header(m, "Expires", QByteArray::number(r.grantedExpires).constData());
    }
    sendAnswer(profile, ev, 200, m);
}

void SwitchSip::onInvite(SipProfile &profile, SipStackEvent &ev)
{
    SipStack &stack = profile.stack();
    const QString source = QString::fromStdString(ev.remoteAddress);
    // Order of checks: access list, then authentication (internal only), then the media offer,
    // then the dialplan; each refusal answers the INVITE and stops.
    if (!admitted(profile, source)) {
        qInfo() << "INVITE refused by the access list:" << source;
        stack.callSendAnswer(ev.tid, 403, nullptr);
        return;
    }
    const osip_message *req = ev.request;
    QString from = userOf(req->from ? req->from->url : nullptr);
    const QString dest = userOf(req->req_uri);
    if (&profile == m_internal.get()) {
        // INVITEs on the internal profile are authenticated by the same registrar as REGISTERs,
        // and the authenticated user then replaces the From user; external INVITEs are not
        // challenged.
        const SwitchRegistrar::Result r = m_registrar.handle(req, source, ev.remotePort, epochNow(), directory());
        if (r.outcome != SwitchRegistrar::Outcome::Authorized) {
            osip_message *m = nullptr;
            // The challenge or refusal is sent inside the INVITE transaction; if it cannot be
            // built, no answer goes out.
            if (stack.callBuildAnswer(ev.tid, r.status, &m) == 0 && m) {
                if (!r.challengeHeader.empty())
                    osip_message_set_header(m, r.challengeHeader.c_str(), r.challengeValue.c_str());
                stack.callSendAnswer(ev.tid, r.status, m);
            }
            return;
        }
        from = r.user;
    }

    // The peer's offer must hold something we can carry.
    MediaCodec codec;
    std::string remoteIp;
    int remotePort = 0;
    sdp_message *sdp = SipSdp::fromMessage(req);
    // The offer must parse and hold a codec from mediaCodecs(), otherwise 488.
    const bool usable = sdp && SwitchSdp::pick(sdp, m_engine->mediaCodecs(), &codec, &remoteIp, &remotePort);
    if (sdp)
        sdp_message_free(sdp);
    if (!usable) {
        stack.callSendAnswer(ev.tid, 488, nullptr);
        return;
    }

    QString uuid;
    QString why;
    if (!m_engine->inboundCall(from, dest, profile.name(), source, &uuid, &why)) {
        qInfo() << "inbound call from" << from << "to" << dest << "refused:" << why;
        // Any refusal by the engine is answered 404, whatever the reason.
        stack.callSendAnswer(ev.tid, 404, nullptr);
        return;
    }
    // The call is recorded before the leg state is checked, so answerInbound() and hangup() below
    // find it.
    CallRef &call = m_calls[uuid];
    call.profile = &profile;
    call.cid = ev.cid;
    call.did = ev.did;
    call.tid = ev.tid;
    call.inbound = true;
    call.codec = codec;
    call.remoteIp = remoteIp;
    call.remotePort = remotePort;
    // ACTIVE means the dialplan answered already; an empty state means the leg is gone, and
    // hangup() then sends 486 because the call is unanswered; any other state rings with 180.
    if (m_engine->legCallstate(uuid) == QLatin1String("ACTIVE"))
        answerInbound(uuid);
    else if (m_engine->legCallstate(uuid).isEmpty())
        hangup(uuid);  // the plan ended the call already
    else
        stack.callSendAnswer(ev.tid, 180, nullptr);
}

void SwitchSip::answerInbound(const QString &uuid)
{
    auto it = m_calls.find(uuid);
    // No-op for an unknown uuid, an outbound call or one already answered.
    if (it == m_calls.end() || !it->second.inbound || it->second.answered)
        return;
    CallRef &call = it->second;
    SipStack &stack = call.profile->stack();
    call.localPort = m_engine->mediaOpen(uuid);
    // Without an RTP port the call is refused with 503 and both the entry and the engine's leg are
    // dropped.
    if (call.localPort <= 0) {
        stack.callSendAnswer(call.tid, 503, nullptr);
        m_calls.erase(it);
        m_engine->killLeg(uuid);
        return;
    }
    osip_message *m = nullptr;
    if (stack.callBuildAnswer(call.tid, 200, &m) != 0 || !m)
        return;
    // The answer SDP carries only the codec picked from the offer, at the engine's RTP address and
    // the port just opened.
    setBody(m, SwitchSdp::describe(m_engine->rtpIp().toStdString(), call.localPort, {call.codec},
                                   static_cast<unsigned long>(epochNow())));
    stack.callSendAnswer(call.tid, 200, m);
    // Set after sending, so a later hangup() ends the call with callTerminate instead of a 486.
    call.answered = true;
    m_engine->mediaStart(uuid, call.codec, call.remoteIp, call.remotePort);
}

bool SwitchSip::invite(const QString &uuid, const QString &profileName, const QString &requestUri,
                       const QString &destIp, int destPort, const QString &cidNum, const QString &cidName,
                       const QString &authUser, const QString &authPassword)
{
    SipProfile *profile = profileNamed(profileName);
    if (!profile)
        return false;
    SipStack &stack = profile->stack();
    // The RTP port is opened first because its number goes into the offer; every failure after
    // this releases it.
    const int localPort = m_engine->mediaOpen(uuid);
    if (localPort <= 0) {
        qWarning() << "leg" << uuid << ": no free RTP port";
        return false;
    }
    const std::string from = "\"" + displayName(cidName) + "\" <sip:" + cidNum.toStdString() + "@" +
                             profile->ip().toStdString() + ":" + std::to_string(profile->port()) + ">";
    const std::string route = "<sip:" + destIp.toStdString() + ":" + std::to_string(destPort) + ";lr>";
    // The stack lock spans build, credentials and send, so the credentials set here are the ones
    // held while this INVITE goes out.
    stack.lock();
    osip_message *m = nullptr;
    int cid = -1;
    if (stack.callBuildInitialInvite(&m, requestUri.toUtf8().constData(), from.c_str(), route.c_str(), nullptr) == 0 &&
        m) {
        setBody(m, SwitchSdp::describe(m_engine->rtpIp().toStdString(), localPort, m_engine->mediaCodecs(),
                                       static_cast<unsigned long>(epochNow())));
        if (!authUser.isEmpty()) {
            stack.clearAuthenticationInfo();
            // The user name serves as both user and authentication id; with no authUser the
            // stack's credentials are left as they are.
            stack.addAuthenticationInfo(authUser.toUtf8().constData(), authUser.toUtf8().constData(),
                                        authPassword.toUtf8().constData(), nullptr, nullptr);
        }
        cid = stack.callSendInitialInvite(m);
    }
    stack.unlock();
    // A non-positive call id means no INVITE was sent: the port is released and no call entry is
    // made.
    if (cid <= 0) {
        m_engine->mediaClose(uuid);
        return false;
    }
    CallRef &call = m_calls[uuid];
    call.profile = profile;
    call.cid = cid;
    call.localPort = localPort;
    // The single-shot timer belongs to the call entry, so erasing the entry (answer handling,
    // hangup, call end) destroys and stops it; the lambda keeps its own copy of the uuid.
    call.ringTimer = std::make_unique<QTimer>();
    call.ringTimer->setSingleShot(true);
    connect(call.ringTimer.get(), &QTimer::timeout, this, [this, uuid] {
        qInfo() << "leg" << uuid << "not answered in time";
        hangup(uuid);
        m_engine->killLeg(uuid);
    });
    call.ringTimer->start(m_ringTimeoutMs);
    return true;
}

void SwitchSip::hangup(const QString &uuid)
{
    auto it = m_calls.find(uuid);
    if (it == m_calls.end())
        return;
    CallRef &call = it->second;
    SipStack &stack = call.profile->stack();
    // An unanswered inbound call is refused with 486 Busy Here; anything else is ended through
    // callTerminate.
    if (call.inbound && !call.answered)
        stack.callSendAnswer(call.tid, 486, nullptr);
    else
        stack.callTerminate(call.cid, 0);
    m_calls.erase(it);
    // Only the SIP side and media are released; removing the engine's leg is left to the caller,
    // which is why the handlers above call killLeg after hangup().
    m_engine->mediaClose(uuid);
}

// ---- gateways ------------------------------------------------------------

void SwitchSip::startGateway(const GatewayConfig &cfg)
{
    SipProfile *profile = profileNamed(cfg.profile);
    // Registration disabled gives NOREG; enabled on an unknown profile gives FAIL_WAIT with no
    // retry scheduled, since no entry is made.
    if (!cfg.registerEnabled || !profile) {
        m_engine->setGatewayState(cfg.name, cfg.registerEnabled ? QStringLiteral("FAIL_WAIT") : QStringLiteral("NOREG"));
        return;
    }
    // A gateway restarted under the same name is unregistered and removed first.
    dropGateway(cfg.name);
    Gateway &gw = m_gateways[cfg.name];
    gw.config = cfg;
    gw.profile = profile;
    bool ok = false;
    const int expires = cfg.expireSeconds.toInt(&ok);
    // A missing, non-numeric or sub-60 expiry becomes 3600: "30" gives 3600, "600" stays 600.
    gw.expires = ok && expires >= 60 ? expires : 3600;
    const std::string from = "sip:" + cfg.username.toStdString() + "@" + cfg.realm.toStdString();
    const std::string registrar = "sip:" + cfg.realm.toStdString();
    gw.rid = profile->stack().registerBuildInitialRegister(from.c_str(), registrar.c_str(), nullptr, gw.expires,
                                                           nullptr);
    // The entry is kept with its bad rid, so the retry timer sees rid ≤ 0 and runs startGateway()
    // again from the stored config.
    if (gw.rid <= 0) {
        qWarning() << "gateway" << cfg.name << ": cannot build a REGISTER for realm" << cfg.realm;
        m_engine->setGatewayState(cfg.name, QStringLiteral("FAIL_WAIT"));
        scheduleGateway(cfg.name, m_gatewayRetrySeconds);
        return;
    }
    m_engine->setGatewayState(cfg.name, QStringLiteral("TRYING"));
    sendGatewayRegister(gw, gw.expires);
}

void SwitchSip::sendGatewayRegister(Gateway &gw, int expires)
{
    // An expiry of 0 sends an unregistration, as dropGateway() does.
    SipStack &stack = gw.profile->stack();
    // The stack answers a challenge with the first credentials it holds:
    // hold only this gateway's while its REGISTER is built.
    stack.lock();
    stack.clearAuthenticationInfo();
    stack.addAuthenticationInfo(gw.config.username.toUtf8().constData(), gw.config.username.toUtf8().constData(),
                                gw.config.password.toUtf8().constData(), nullptr, nullptr);
    osip_message *m = nullptr;
    // Nothing is sent if building fails; the state set by the caller stays as it was.
    if (stack.registerBuildRegister(gw.rid, expires, &m) == 0 && m)
        stack.registerSendRegister(gw.rid, m);
    stack.unlock();
}

void SwitchSip::scheduleGateway(const QString &name, int seconds)
{
    // Unknown names are ignored; a new timer replaces any earlier one, which stops the old one
    // when it is destroyed.
    auto it = m_gateways.find(name);
    if (it == m_gateways.end())
        return;
    Gateway &gw = it->second;
    gw.timer = std::make_unique<QTimer>();
    gw.timer->setSingleShot(true);
    connect(gw.timer.get(), &QTimer::timeout, this, [this, name] {
        auto g = m_gateways.find(name);
        if (g == m_gateways.end())
            return;
        // A gateway whose register handle was never built is started from scratch; otherwise the
        // challenge count is reset and the refresh or retry REGISTER is sent.
        if (g->second.rid <= 0) {
            startGateway(g->second.config);
            return;
        }
        g->second.challenges = 0;
        sendGatewayRegister(g->second, g->second.expires);
    });
    // Seconds to milliseconds for QTimer.
    gw.timer->start(seconds * 1000);
}

void SwitchSip::onRegistration(SipProfile &profile, SipStackEvent &ev, bool success)
{
    for (auto &entry : m_gateways) {
        Gateway &gw = entry.second;
        // Events are matched to a gateway by profile and register id; unmatched events are
        // ignored.
        if (gw.profile != &profile || gw.rid != ev.rid)
            continue;
        if (success) {
            gw.challenges = 0;
            m_engine->setGatewayState(gw.config.name, QStringLiteral("REGED"));
            // Refresh at half the expiry but not sooner than 5 s: 3600 gives 1800, 8 gives 5.
            scheduleGateway(gw.config.name, std::max(5, gw.expires / 2));
            return;
        }
        const int status = ev.response ? osip_message_get_status_code(ev.response) : 0;
        // At most two challenge answers per round; a third 401/407 counts as a failure and waits
        // m_gatewayRetrySeconds.
        if ((status == 401 || status == 407) && ++gw.challenges <= 2) {
            sendGatewayRegister(gw, gw.expires);
            return;
        }
        qInfo() << "gateway" << gw.config.name << "registration failed, status" << status;
        gw.challenges = 0;
        m_engine->setGatewayState(gw.config.name, QStringLiteral("FAIL_WAIT"));
        scheduleGateway(gw.config.name, m_gatewayRetrySeconds);
        return;
    }
}

void SwitchSip::dropGateway(const QString &name)
{
    auto it = m_gateways.find(name);
    if (it == m_gateways.end())
        return;
    Gateway &gw = it->second;
    // Only a gateway with a built register handle is unregistered and removed from the stack;
    // erasing the entry also destroys its retry timer.
    if (gw.rid > 0) {
        sendGatewayRegister(gw, 0);
        gw.profile->stack().registerRemove(gw.rid);
    }
    m_gateways.erase(it);
}
