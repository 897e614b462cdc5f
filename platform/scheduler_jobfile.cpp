// scheduler_jobfile.cpp - the job-file layout, read and written: the
// fixed-length section, the variable-length section with its counted texts,
// user and reserved data, and the 48-byte triggers.
#include "platform/scheduler.h"

namespace platform::sched {

namespace {

// Reads little-endian values from a buffer, starting at a given offset. A read that fails returns
// false and does not move the position.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : m_data(data), m_size(size), m_pos(pos)
    {
    }

    std::size_t Pos() const { return m_pos; }

    bool U16(WORD* value)
    {
        // Comparing m_pos with m_size first keeps m_size - m_pos from wrapping when the starting
        // offset lies past the end.
        if (m_pos > m_size || m_size - m_pos < 2)
            return false;
        *value = WORD(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }

    bool U32(DWORD* value)
    {
        WORD lo = 0, hi = 0;
        if (!U16(&lo) || !U16(&hi))
            return false;
        *value = DWORD(lo) | (DWORD(hi) << 16);
        return true;
    }

    bool Bytes(BYTE* out, std::size_t n)
    {
        if (m_pos > m_size || m_size - m_pos < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = m_data[m_pos + i];
        m_pos += n;
        return true;
    }

    // A 16-bit size, then that many bytes.
    bool Block(std::vector<BYTE>* out)
    {
        WORD n = 0;
        if (!U16(&n))
            return false;
        out->resize(n);
        return Bytes(out->data(), n);
    }

    // A counted text; characters after a terminator inside the count are
    // passed over.
    bool Text(std::wstring* text)
    {
        WORD count = 0;
        if (!U16(&count))
            return false;
        // The U16 above succeeded, so m_pos <= m_size and this subtraction cannot wrap. count is
        // in characters, two bytes each. For example, count 3 holding 'a', 0, 'b' consumes 6 bytes
        // and yields "a".
        if (m_size - m_pos < std::size_t(count) * 2)
            return false;
        text->clear();
        bool ended = false;
        for (WORD i = 0; i < count; ++i) {
            const wchar_t c = wchar_t(m_data[m_pos] | (m_data[m_pos + 1] << 8));
            m_pos += 2;
            ended = ended || c == 0;
            if (!ended)
                text->push_back(c);
        }
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos;
};

// Reads ten 16-bit fields, four 32-bit fields and six more 16-bit fields, which come to 48 bytes.
// The stored size must equal kTriggerSize. On failure the trigger may be left partly filled.
bool ReadTrigger(Reader& r, Trigger* t)
{
    bool ok = r.U16(&t->size) && r.U16(&t->reserved1) && r.U16(&t->beginYear) && r.U16(&t->beginMonth) &&
              r.U16(&t->beginDay) && r.U16(&t->endYear) && r.U16(&t->endMonth) && r.U16(&t->endDay) &&
              r.U16(&t->startHour) && r.U16(&t->startMinute) && r.U32(&t->minutesDuration) &&
              r.U32(&t->minutesInterval) && r.U32(&t->flags) && r.U32(&t->type) && r.U16(&t->data[0]) &&
              r.U16(&t->data[1]) && r.U16(&t->data[2]) && r.U16(&t->padding) && r.U16(&t->reserved2) &&
              r.U16(&t->randomMinutes);
    return ok && t->size == kTriggerSize;
}

// Appends little-endian values to bytes. PutAt overwrites two bytes already written, so pos + 1
// must be inside bytes.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    void U16(WORD v)
    {
        bytes.push_back(std::uint8_t(v));
        bytes.push_back(std::uint8_t(v >> 8));
    }
    void U32(DWORD v)
    {
        U16(WORD(v));
        U16(WORD(v >> 16));
    }
    void PutAt(std::size_t pos, WORD v)
    {
        bytes[pos] = std::uint8_t(v);
        bytes[pos + 1] = std::uint8_t(v >> 8);
    }
    // The count includes the terminator; an empty text is a count of 0.
    void Text(const std::wstring& text)
    {
        // Capping the length at 0xFFFE lets n + 1 fit in 16 bits. "abc" is written as count 4,
        // then 'a', 'b', 'c' and 0, which is 10 bytes. Characters above 0xFFFF are written as
        // 0xFFFD. An embedded zero is written as is, and the reader stops the text there.
        const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFE);
        if (n == 0) {
            U16(0);
            return;
        }
        U16(WORD(n + 1));
        for (std::size_t i = 0; i < n; ++i)
            U16(WORD(text[i] > 0xFFFF ? 0xFFFD : text[i]));
        U16(0);
    }
    void Block(const std::vector<BYTE>& data)
    {
        // Bytes past 0xFFFF are dropped, and the size written matches what is kept.
        const std::size_t n = std::min<std::size_t>(data.size(), 0xFFFF);
        U16(WORD(n));
        bytes.insert(bytes.end(), data.begin(), data.begin() + std::ptrdiff_t(n));
    }
};

} // namespace

std::optional<WorkItem> ParseWorkItem(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < kFixedSectionSize)
        return std::nullopt;
    WorkItem item;
    // These fixed-section reads are not checked one by one. The size test above is what bounds
    // them.
    Reader fixed(data, size, 0);
    WORD nameOffset = 0, triggerOffset = 0;
    DWORD status = 0;
    fixed.U16(&item.productVersion);
    fixed.U16(&item.fileVersion);
    fixed.Bytes(item.id.data(), item.id.size());
    fixed.U16(&nameOffset);
    fixed.U16(&triggerOffset);
    fixed.U16(&item.errorRetryCount);
    fixed.U16(&item.errorRetryInterval);
    fixed.U16(&item.idleDeadline);
    fixed.U16(&item.idleWait);
    fixed.U32(&item.priority);
    fixed.U32(&item.maxRunTime);
    fixed.U32(&item.exitCode);
    fixed.U32(&status);
    item.status = HRESULT(status);
    fixed.U32(&item.flags);
    SYSTEMTIME& t = item.lastRun;
    for (WORD* w :
         {&t.wYear, &t.wMonth, &t.wDayOfWeek, &t.wDay, &t.wHour, &t.wMinute, &t.wSecond, &t.wMilliseconds})
        fixed.U16(w);

    // The running-instance count sits right after the fixed section; the
    // texts and the triggers lie after it too.
    Reader count(data, size, kFixedSectionSize);
    if (!count.U16(&item.runningInstances))
        return std::nullopt;
    // The texts must begin after the running-instance count, and the triggers must not begin
    // before the texts. After the texts are read, the trigger offset must also lie past their end.
    if (nameOffset < kFixedSectionSize + 2 || triggerOffset < nameOffset)
        return std::nullopt;
    Reader texts(data, size, nameOffset);
    // The five texts are read in a fixed order, then the user data and reserved data blocks
    // follow.
    for (std::wstring* text :
         {&item.applicationName, &item.parameters, &item.workingDirectory, &item.author, &item.comment})
        if (!texts.Text(text))
            return std::nullopt;
    if (!texts.Block(&item.userData) || !texts.Block(&item.reservedData))
        return std::nullopt;
    if (triggerOffset < texts.Pos())
        return std::nullopt;
    Reader triggers(data, size, triggerOffset);
    WORD n = 0;
    if (!triggers.U16(&n))
        return std::nullopt;
    // The vector is sized from the stored count before any trigger is read. A buffer too short for
    // that many 48-byte triggers fails inside ReadTrigger.
    item.triggers.resize(n);
    for (Trigger& trigger : item.triggers)
        if (!ReadTrigger(triggers, &trigger))
            return std::nullopt;
    return item;
}

// Writes the fixed section with two zero offsets, then patches them once their positions are
// known. An empty result means the texts and blocks pushed the trigger offset past 16 bits.
std::vector<std::uint8_t> SerializeWorkItem(const WorkItem& item)
{
    Writer w;
    w.U16(item.productVersion);
    w.U16(item.fileVersion);
    w.bytes.insert(w.bytes.end(), item.id.begin(), item.id.end());
    const std::size_t offsets = w.bytes.size();
    w.U16(0); // the application name's offset, filled in below
    w.U16(0); // the triggers' offset
    w.U16(item.errorRetryCount);
    w.U16(item.errorRetryInterval);
    w.U16(item.idleDeadline);
    w.U16(item.idleWait);
    w.U32(item.priority);
    w.U32(item.maxRunTime);
    w.U32(item.exitCode);
    w.U32(DWORD(item.status));
    w.U32(item.flags);
    const SYSTEMTIME& t = item.lastRun;
    for (WORD v : {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds})
        w.U16(v);

    w.U16(item.runningInstances);
    // The name offset is the current length, which is right after the running-instance count.
    w.PutAt(offsets, WORD(w.bytes.size()));
    for (const std::wstring* text :
         {&item.applicationName, &item.parameters, &item.workingDirectory, &item.author, &item.comment})
        w.Text(*text);
    w.Block(item.userData);
    w.Block(item.reservedData);
    // The offsets are 16-bit: texts too long for them make no work item.
    if (w.bytes.size() > 0xFFFF)
        return {};
    // The triggers begin right after the reserved data block.
    w.PutAt(offsets + 2, WORD(w.bytes.size()));
    w.U16(WORD(std::min<std::size_t>(item.triggers.size(), 0xFFFF)));
    for (const Trigger& tr : item.triggers) {
        // The size is written from kTriggerSize rather than tr.size, so ReadTrigger's size check
        // accepts what is written here.
        w.U16(WORD(kTriggerSize));
        for (WORD v : {tr.reserved1, tr.beginYear, tr.beginMonth, tr.beginDay, tr.endYear, tr.endMonth,
                       tr.endDay, tr.startHour, tr.startMinute})
            w.U16(v);
        for (DWORD v : {tr.minutesDuration, tr.minutesInterval, tr.flags, tr.type})
            w.U32(v);
        for (WORD v : {tr.data[0], tr.data[1], tr.data[2], tr.padding, tr.reserved2, tr.randomMinutes})
            w.U16(v);
    }
    return std::move(w.bytes);
}

} // namespace platform::sched
