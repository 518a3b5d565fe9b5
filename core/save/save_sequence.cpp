#include "core/save/save_sequence.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/common/safe_files.h"
#include "core/common/string_table.h"
#include "core/config/port_data.h"
#include "core/discovery/discovered_device.h"
#include "core/discovery/qlnx_client.h"
#include "core/discovery/qlnx_packets.h"
#include "core/net/neighbours.h"
#include "core/save/device_lock.h"
#include "core/save/log_text.h"

namespace kvr {

namespace {


std::vector<CDeviceData*> Pointers(const CDeviceList& list) {
    std::vector<CDeviceData*> out;
    out.reserve(list.size());
    for (const auto& p : list) out.push_back(p.get());
    return out;
}

// The closing texts quote the web interface's default password; it is a
// setting of the product.
std::string WithWebPassword(std::string text, const std::string& strPassword) {
    static constexpr std::string_view kQuoted = "Password: wxkq";
    const size_t pos = text.find(kQuoted);
    if (pos != std::string::npos) text.replace(pos, kQuoted.size(), "Password: " + strPassword);
    return text;
}

}  // namespace

bool NeedsIpSave(const CDeviceData& device) {
    const CDiscoveredDevice& r = device.m_network.m_device;
    return !r.HasIpAddress() || r.IsMisconfigured();
}

bool NeedsRebootAfterIp(const CDeviceData& device) {
    return NeedsIpSave(device) && device.m_network.m_device.IsMisconfigured();
}

int EstimateProgressTotal(const std::vector<CDeviceData*>& devices) {
    int total = 0;
    for (const CDeviceData* d : devices) {
        if (NeedsIpSave(*d)) {
            total += CSaveSequence::kSecondsSaveIp;
            if (NeedsRebootAfterIp(*d)) total += CSaveSequence::kSecondsReboot;
        }
        total += CSaveSequence::kSecondsSaveDevice + CSaveSequence::kSecondsReboot;
    }
    return total;
}

int EstimateProgressTotal(const CDeviceList& devices) { return EstimateProgressTotal(Pointers(devices)); }

std::string QlnxErrorText(int nResult) {
    switch (nResult) {
    case QLNX_ERR_NETWORK: return std::string(Str<5051>());
    case QLNX_ERR_NO_RESPONSE: return std::string(Str<5052>());
    case QLNX_ERR_ACCESS_DENIED: return std::string(Str<5053>());
    case QLNX_ERR_MISSING_PARAMETER: return std::string(Str<5054>());
    case QLNX_ERR_CONFLICT: return std::string(Str<5161>());
    default: return FormatString(5050, nResult);
    }
}

CSaveSequence::CSaveSequence(std::vector<CDeviceData*> devices, int nScenario, CSettings settings,
                             CSaveCallbacks callbacks, std::shared_ptr<CQlnxClient> pQlnx)
    : m_devices(std::move(devices)),
      m_nScenario(nScenario),
      m_settings(std::move(settings)),
      m_callbacks(std::move(callbacks)),
      m_pQlnx(std::move(pQlnx)),
      m_webClient(m_settings) {
    // [timing] wait_for_device_s shortens the search in tests (whole
    // seconds, 1..3600).
    const std::string wait = m_settings.Get("timing.wait_for_device_s");
    if (!wait.empty() && wait.find_first_not_of("0123456789") == std::string::npos && wait.size() <= 4) {
        const int n = std::stoi(wait);
        if (n >= 1 && n <= 3600) m_nWaitForDeviceSeconds = n;
    }
    if (!m_pQlnx) {
        m_pQlnx = std::make_shared<CQlnxClient>(m_settings);
        m_bOwnClient = true;
    }
}

CSaveSequence::CSaveSequence(const CDeviceList& devices, int nScenario, CSettings settings, CSaveCallbacks callbacks,
                             std::shared_ptr<CQlnxClient> pQlnx)
    : CSaveSequence(Pointers(devices), nScenario, std::move(settings), std::move(callbacks), std::move(pQlnx)) {}

CSaveSequence::~CSaveSequence() {
    {
        std::lock_guard lock(m_askMutex);
        m_bCancelled = true;  // a pending password question counts as cancelled
    }
    m_askCv.notify_all();
    // A search or command wait under way ends now instead of at its limit
    // (only on a client of the run's own: a shared one serves other runs).
    if (m_bOwnClient) m_pQlnx->CancelWaits();
    for (std::thread* t : {&m_finished, &m_worker}) {
        if (!t->joinable()) continue;
        // Destroyed from its own onComplete: the worker has nothing left to
        // do but return, and cannot wait for itself.
        if (t->get_id() == std::this_thread::get_id()) t->detach();
        else t->join();
    }
}

void CSaveSequence::Start() {
    if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) {
        // Started again from onComplete: this worker's run is over; it is
        // joined later, by another thread.
        if (m_finished.joinable()) m_finished.join();
        m_finished = std::move(m_worker);
    } else {
        Wait();
    }
    m_worker = std::thread([this] {
        const bool bSuccess = SaveAll();
        if (Cancelled()) return;  // destroyed while it ran: nobody to tell
        // The callback may destroy this object or start it again: it runs on
        // copies, and nothing of this object is touched after it.
        auto onComplete = m_callbacks.onComplete;
        const std::string strMessage = m_strMessage;
        const std::string strLog = m_strLog;
        if (onComplete) onComplete(bSuccess, strMessage, strLog);
    });
}

void CSaveSequence::Wait() {
    for (std::thread* t : {&m_finished, &m_worker}) {
        if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
    }
}

bool CSaveSequence::Cancelled() const {
    std::lock_guard lock(m_askMutex);
    return m_bCancelled;
}

void CSaveSequence::AnswerPassword(bool bConfirmed, const std::string& strPassword) {
    {
        std::lock_guard lock(m_askMutex);
        if (!m_bAsking || m_bAnswered) return;
        m_bAnswered = true;
        m_bAnswerConfirmed = bConfirmed;
        m_strAnswer = strPassword;
    }
    m_askCv.notify_all();
}

bool CSaveSequence::IsAskingPassword() const {
    std::lock_guard lock(m_askMutex);
    return m_bAsking && !m_bAnswered;
}

bool CSaveSequence::AskPassword(const CDeviceData& device, std::string& strPassword) {
    if (Cancelled()) return false;
    if (!m_callbacks.onPasswordRequest) {
        if (!m_callbacks.askPassword) return false;
        KeepSecretsOutOfDumps();  // the answer is a typed password
        return m_callbacks.askPassword(device, strPassword);
    }
    {
        std::lock_guard lock(m_askMutex);
        m_bAsking = true;
        m_bAnswered = false;
        m_bAnswerConfirmed = false;
        m_strAnswer.clear();
    }
    m_callbacks.onPasswordRequest(device);
    std::unique_lock lock(m_askMutex);
    m_askCv.wait(lock, [this] { return m_bAnswered || m_bCancelled; });
    m_bAsking = false;
    if (m_bCancelled || !m_bAnswerConfirmed) {
        WipeSecret(m_strAnswer);
        return false;
    }
    // A typed password stays in the device's record from now on.
    KeepSecretsOutOfDumps();
    strPassword = m_strAnswer;
    WipeSecret(m_strAnswer);
    return true;
}

void CSaveSequence::Progress(int nTextId, const CDeviceData& device) {
    if (m_callbacks.onProgress) m_callbacks.onProgress(nTextId, device);
}

void CSaveSequence::Pause() {
    if (m_settings.nPauseMs <= 0) return;
    // A run being destroyed does not sit out its pauses.
    std::unique_lock lock(m_askMutex);
    m_askCv.wait_for(lock, std::chrono::milliseconds(m_settings.nPauseMs), [this] { return m_bCancelled; });
}

bool CSaveSequence::SaveAll() {
    m_strMessage.clear();
    m_strLog.clear();
    m_bRebootReplyMissing = false;
    // A value that cannot go into its command unchanged stops the run before
    // any device is touched: a changed value must never reach a device.
    for (const CDeviceData* d : m_devices) {
        if (d == nullptr) continue;
        if (const std::string name = d->FindUnsendableSetting(); !name.empty()) {
            const std::string text = FormatText(kUnsendableValueText, name, d->m_network.m_mac.Format());
            AppendLine(m_strMessage, text);
            AppendLine(m_strLog, text);
            return false;
        }
    }
    CDeviceData* pLast = nullptr;
    for (CDeviceData* d : m_devices) {
        if (d == nullptr) continue;
        if (Cancelled()) return false;
        CDeviceLock lock;
        if (!m_strLockProgram.empty()) {
            std::string holder;
            if (lock.Acquire(d->m_network.m_mac, m_strLockProgram, holder) == CDeviceLock::Result::Held) {
                const std::string text = d->m_network.m_mac.Format() + " is " + BeingConfiguredText(holder) +
                                         "; nothing was sent to it.";
                AppendLine(m_strMessage, text);
                AppendLine(m_strLog, text);
                return false;
            }
        }
        std::string strPassword = d->m_network.m_device.m_strPassword;
        const bool bSaved = SaveDevice(*d, strPassword);
        WipeSecret(strPassword);
        if (!bSaved) return false;
        pLast = d;
    }
    if (pLast != nullptr) AppendLine(m_strMessage, ClosingText(*pLast));
    return true;
}

bool CSaveSequence::SaveDevice(CDeviceData& d, std::string& strPassword) {
    if (NeedsIpSave(d)) {
        const bool bReboot = NeedsRebootAfterIp(d);
        if (!RunQlnxStep(d, 26, 46, true, strPassword)) return false;
        if (bReboot && !RunQlnxStep(d, 36, 50, false, strPassword)) return false;
        if (!WaitForDevice(d)) return false;
    }
    if (m_webPassword) {
        std::string strWebPassword = *m_webPassword;
        if (!SaveDeviceSettings(d, strWebPassword)) return false;
    } else if (!SaveDeviceSettings(d, strPassword)) {
        return false;
    }
    if (!RunQlnxStep(d, 36, 50, false, strPassword)) {
        // Every line is written, but the device runs on until it restarts.
        AppendLine(m_strMessage, Str<5165>());
        AppendLine(m_strLog, Str<5165>());
        return false;
    }
    return WaitForDevice(d);
}

bool CSaveSequence::RunQlnxStep(CDeviceData& d, int nTextId, int nFailureTextId, bool bSetIp,
                                std::string& strPassword) {
    Progress(nTextId, d);
    m_strLog.append(LoadString(nTextId));

    CDiscoveredDevice& r = d.m_network.m_device;
    if (bSetIp) {
        r.SetNewIp(d.m_network.m_ip);
        r.SetNewSubnetMask(d.m_network.m_subnetMask);
        r.SetNewGateway(d.m_network.m_gateway);
    }

    if (r.IsInConflict()) {
        // Another host answers for the MAC: its password must not go out.
        AppendLine(m_strLog, Str<35>());
        const std::string text = FormatString(5160, r.m_mac.Format(), r.ConflictAddressesText());
        AppendLine(m_strMessage, text);
        AppendLine(m_strLog, text);
        return false;
    }
    int nResult = 0;
    for (int nAttempt = 1;; ++nAttempt) {
        r.m_strPassword = strPassword;
        // Commands go through the run's own client (the record's may belong
        // to a page that is gone); it uses the record's interface.
        nResult = bSetIp ? m_pQlnx->SetIpSettings(r) : m_pQlnx->Reboot(r);
        for (const std::string& note : m_pQlnx->TakeIgnoredReplies()) m_strIgnoredNotes.push_back(note);
        if (nResult != QLNX_ERR_ACCESS_DENIED) break;
        std::string typed = strPassword;
        const bool bConfirmed = AskPassword(d, typed);
        if (bConfirmed) strPassword = typed;
        WipeSecret(typed);
        if (!bConfirmed) break;
        if (nAttempt >= kQlnxAttempts) break;
    }

    auto logIgnored = [this] {
        for (const std::string& note : std::exchange(m_strIgnoredNotes, {})) AppendLine(m_strLog, note);
    };
    if (nResult == QLNX_SUCCESS) {
        AppendLine(m_strLog, Str<34>());
        logIgnored();
        Pause();
        return true;
    }
    if (!bSetIp && nResult == QLNX_ERR_NO_RESPONSE) {
        // Every copy of the reboot request went unanswered: on a lossy
        // network the device may have rebooted all the same. The search
        // that follows decides: back with the expected settings, the
        // reboot happened; not found, the step after fails as a device
        // not found.
        AppendLine(m_strLog, kNoReplyStepEnd);
        AppendLine(m_strLog, kRebootReplyMissingText);
        logIgnored();
        m_bRebootReplyMissing = true;
        Pause();
        return true;
    }
    AppendLine(m_strLog, Str<35>());
    logIgnored();
    if (nResult == QLNX_ERR_ACCESS_DENIED) {
        AppendLine(m_strMessage, Str<5098>());
        AppendLine(m_strLog, Str<5098>());
    } else {
        AppendLine(m_strMessage, LoadString(nFailureTextId));
        AppendLine(m_strLog, LoadString(nFailureTextId));
    }
    const std::string strError = QlnxErrorText(nResult);
    AppendLine(m_strMessage, strError);
    AppendLine(m_strLog, strError);
    return false;
}

bool CSaveSequence::WaitForDevice(CDeviceData& d) {
    Progress(53, d);
    m_strLog.append(Str<53>());

    CNetworkData& n = d.m_network;
    std::optional<CIpAddress> otherAddress;  // the device answered, but with this address
    for (int nTry = 0; nTry < kWaitTries; ++nTry) {
        Pause();
        if (Cancelled()) break;
        std::unique_ptr<CDiscoveredDevice> f = m_pQlnx->WaitForDevice(n.m_mac, m_nWaitForDeviceSeconds);
        if (!f) break;
        if (f->IsInConflict()) {
            // Two hosts answer for the device: which one holds the new
            // settings cannot be told, so this is never a success.
            m_bRebootReplyMissing = false;
            AppendLine(m_strLog, Str<35>());
            const std::string text = FormatString(5160, n.m_mac.Format(), f->ConflictAddressesText());
            AppendLine(m_strMessage, text);
            AppendLine(m_strLog, text);
            return false;
        }
        if (f->m_ip != n.m_ip) {
            // Without the reboot's reply the device may not have rebooted at
            // all: its address then says nothing.
            if (!m_bRebootReplyMissing) otherAddress = f->m_ip;
            continue;
        }
        // After a reboot without reply, what the device shows is the only
        // sign that it rebooted: all its IP settings must be the new ones.
        if (m_bRebootReplyMissing && (f->m_subnetMask != n.m_subnetMask || f->m_gateway != n.m_gateway)) continue;
        if (f->IsMisconfigured()) {
            m_bRebootReplyMissing = false;
            AppendLine(m_strLog, Str<35>());
            const std::string text = FormatString(5106, n.m_mac.Format());
            AppendLine(m_strMessage, text);
            AppendLine(m_strLog, text);
            return false;
        }
        AppendLine(m_strLog, Str<34>());
        if (m_bRebootReplyMissing) AppendLine(m_strLog, kRebootReplyLostText);
        m_bRebootReplyMissing = false;
        // Keep the record's ties to the client that first found the device:
        // the run's client does not outlive the run.
        CQlnxClient* pClient = n.m_device.m_pClient;
        const uint32_t dwInterface = n.m_device.m_dwInterface;
        n.UpdateFromRecord(*f);
        n.m_device.m_pClient = pClient;
        if (n.m_device.m_dwInterface == 0) n.m_device.m_dwInterface = dwInterface;
        return true;
    }
    m_bRebootReplyMissing = false;
    AppendLine(m_strLog, Str<35>());
    if (otherAddress) {
        // It answers: not "unable to discover", but somewhere else.
        const std::string text = FormatString(5232, n.m_mac.Format(),
                                              otherAddress->IsZero() ? std::string("0.0.0.0") : otherAddress->Format(),
                                              n.m_ip.Format());
        AppendLine(m_strMessage, text);
        AppendLine(m_strLog, text);
        return false;
    }
    const std::string text = FormatString(52, n.m_mac.Format());
    AppendLine(m_strMessage, text);
    AppendLine(m_strLog, text);
    const std::string strError = QlnxErrorText(QLNX_ERR_NO_RESPONSE);
    AppendLine(m_strMessage, strError);
    AppendLine(m_strLog, strError);
    return false;
}

bool CSaveSequence::SaveDeviceSettings(CDeviceData& d, std::string& strPassword) {
    if (const CDiscoveredDevice& r = d.m_network.m_device; r.IsInConflict()) {
        // The web password must not go to a stranger either.
        Progress(28, d);
        m_strLog.append(Str<28>());
        AppendLine(m_strLog, Str<35>());
        const std::string text = FormatString(5160, r.m_mac.Format(), r.ConflictAddressesText());
        AppendLine(m_strMessage, text);
        AppendLine(m_strLog, text);
        return false;
    }
    CSubmitHooks hooks;
    hooks.onProgress = [this, &d](int nTextId) { Progress(nTextId, d); };
    hooks.askPassword = [this, &d](std::string& strTyped) { return AskPassword(d, strTyped); };
    std::vector<std::string> linkNotes;
    if (m_bCheckLinkAddress) {
        const CMacAddress mac = d.m_network.m_mac;
        m_webClient.SetPeerCheck([mac, &linkNotes](const std::string& strPeer, std::string& strWhy) {
            auto note = [&linkNotes](std::string text) {
                if (std::find(linkNotes.begin(), linkNotes.end(), text) == linkNotes.end())
                    linkNotes.push_back(std::move(text));
            };
            std::string seen;
            switch (CheckLinkAddress(strPeer, mac, seen)) {
            case LinkCheck::Matches: return true;
            case LinkCheck::Loopback:
                note("The link address of " + strPeer + " was not checked: loopback has none.");
                return true;
            case LinkCheck::NotOnLink:
                note("The link address of " + strPeer + " was not checked: the kernel has no neighbour entry for it.");
                return true;
            case LinkCheck::Differs: break;
            }
            strWhy = "The address " + strPeer + " belongs to " + seen + " on this link, not to the device " +
                     mac.Format() + ": nothing was sent to it.";
            return false;
        });
    } else {
        m_webClient.SetPeerCheck(nullptr);
    }
    const bool bSubmitted =
        SubmitCommands(d, m_settings.nHttpPort, strPassword, m_webClient, m_strMessage, m_strLog, hooks);
    for (const std::string& note : linkNotes) AppendLine(m_strLog, note);
    return bSubmitted;
}

std::string CSaveSequence::ClosingText(const CDeviceData& d) const {
    switch (m_nScenario) {
    case SCENARIO_COMSHADE: return FormatString(5105, d.m_strProductName);
    case SCENARIO_SERIAL_BRIDGE: return WithWebPassword(LoadString(5109), m_settings.strWebDefaultPassword);
    case SCENARIO_CUSTOM:
        return WithWebPassword(FormatString(5104, d.m_strProductName, d.m_network.m_device.m_ip.Format()),
                               m_settings.strWebDefaultPassword);
    default: return FormatString(73, d.m_strProductName);
    }
}

}  // namespace kvr
