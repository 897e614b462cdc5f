// FilterDriverManager.h - CFilterDriverManager, the filter-driver client
// (IFilterDriverManager.h), and the file entry it hands to the scanner
// callback for each notification.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ExtUnknownImpl.h"
#include "FilterDriverProtocol.h"
#include "IFileUtil.h"
#include "IFilterDriverManager.h"
#include "Ref.h"
#include "platform/threadgroup.h"

namespace filterport {

// The two connections to the driver's port. Requests may come from several
// threads; they take the request lock, so each answer reaches its sender.
class Port {
public:
    ~Port();
    // Connects both channels; null when the port is not there, a connection
    // fails or the peer is another user.
    static std::shared_ptr<Port> Connect();
    // True while the port is there, in a folder only this user may enter.
    static bool Present();
    static std::string PortPath();

    // Sends a request; with answerSize above 0 waits for an answer of exactly
    // that many bytes, copied to `answer`. False on any failure.
    bool Send(const std::vector<std::uint8_t>& request, void* answer, std::size_t answerSize);
    bool Reply(const std::vector<std::uint8_t>& reply);
    int MessageChannel() const { return m_messages; }

private:
    int m_messages = -1;
    int m_requests = -1;
    std::mutex m_requestLock;
};

} // namespace filterport

// The file of one notification; lives while the notification is processed.
class CFilterDriverFileEntry final : public RefCounted<IFileEntry> {
public:
    CFilterDriverFileEntry(std::wstring path, std::shared_ptr<filterport::Port> port,
                           const filterport::Notification& record);

    BOOL Map() override { return 1; }
    BOOL Unmap() override { return 1; }
    void SetPath(const std::wstring&) override {}
    void SetSize(DWORD, DWORD) override {}
    void SetDirectory(BOOL) override {}
    void SetTag(LONG) override {}
    const wchar_t* GetPath() override { return m_path.c_str(); }
    LONGLONG GetSize() override { return LONGLONG(m_size); }
    BOOL IsDirectory() override { return 0; }
    LONG GetTag() override { return 0; }
    // Asks the driver for the bytes; a range past the notified size is
    // refused without a request.
    BOOL ReadRange(void* destination, ULONGLONG offset, ULONGLONG count) override;
    // The driver's file has no host path of its own here.
    void SetHostPath(const std::string&) override {}
    const std::string& GetHostPath() override { return m_host; }

private:
    ~CFilterDriverFileEntry() override = default;

    std::string m_host;

    std::wstring m_path;
    std::shared_ptr<filterport::Port> m_port;
    std::uint32_t m_fileIdA;
    std::uint32_t m_fileIdB;
    std::uint64_t m_size;
};

class CFilterDriverManager : public CExtUnknownImpl<IFilterDriverManager, IID_IFilterDriverManager> {
public:
    CFilterDriverManager() = default;

    void Initialize(ISwitchyard* host, IFilterScanCallback* callback) override;
    LONG StartMonitoringDriver() override;
    void AttachVolumes() override;
    void StopMonitoring(BOOL wait) override;
    LONG QueryVerdictCache(IFileEntry* file) override;
    void AddToVerdictCache(IFileEntry* file, DWORD value) override;
    void FlushVerdictCache() override;
    void StartWorker() override;
    void Suspend() override;
    void Resume() override;

    // One notification as the message thread handles it (tests feed frames
    // here directly).
    void ProcessRequest(const std::uint8_t* frame, std::size_t size);
    LONG VolumeCount() const
    {
        std::lock_guard lock(m_volumeLock);
        return m_volumeCount;
    }

    static constexpr LONG kVolumeSlots = 20;

private:
    ~CFilterDriverManager() override;

    struct Volume {
        std::wstring device;     // "\\.\C:"
        std::wstring designator; // "C:"
    };
    // What the message thread holds; it outlives a stop without wait until
    // the thread has ended.
    struct Context {
        std::shared_ptr<filterport::Port> port;
        int stopPipe[2] = {-1, -1};
        std::atomic<bool> stop{false};
        ~Context();
    };

    void MessageThread(std::shared_ptr<Context> context);
    void WalkVolumes(bool attach);

    Ref<IFileUtil> m_files;
    IFilterScanCallback* m_callback = nullptr;
    std::shared_ptr<Context> m_context;
    std::shared_ptr<filterport::Port> m_port;
    std::jthread m_messageThread;
    // Message threads let go without waiting; joined at the next start or
    // when the client goes.
    platform::ThreadGroup m_retired;
    // The attach worker fills the table while the message thread reads it.
    mutable std::mutex m_volumeLock;
    std::array<Volume, kVolumeSlots + 1> m_volumes{};
    LONG m_volumeCount = 1;
    std::atomic<bool> m_monitoring{false};
    std::mutex m_workerLock;
    std::thread m_worker;
    std::mutex m_suspendLock;
    LONG m_suspendCount = 0;
};
