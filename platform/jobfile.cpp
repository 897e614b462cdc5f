// jobfile.cpp - work-item files: the fixed-length section (68 bytes: the
// versions, the task's id, the offset of the application name's length and
// the run settings) and, from that offset, five counted UTF-16LE texts (a
// 16-bit character count that includes the terminator, then the
// characters): application name, parameters, working directory, author and
// comment.
#include "platform/jobfile.h"

namespace platform::job {

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, std::size_t pos)
        : m_data(data), m_size(size), m_pos(pos)
    {
    }

    bool U16(std::uint16_t* value)
    {
        if (m_pos > m_size || m_size - m_pos < 2)
            return false;
        *value = std::uint16_t(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }

    // A counted text; characters after a terminator inside the count are
    // passed over.
    bool Text(std::wstring* text)
    {
        std::uint16_t count = 0;
        if (!U16(&count))
            return false;
        if (m_size - m_pos < std::size_t(count) * 2)
            return false;
        text->clear();
        bool ended = false;
        for (std::uint16_t i = 0; i < count; ++i) {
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

} // namespace

std::optional<WorkItem> ParseWorkItem(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < kFixedSectionSize)
        return std::nullopt;
    WorkItem item;
    Reader fixed(data, size, 0);
    std::uint16_t nameOffset = 0;
    fixed.U16(&item.productVersion);
    fixed.U16(&item.fileVersion);
    Reader(data, size, 20).U16(&nameOffset);
    // The texts lie in the variable-length section, after the fixed one.
    if (nameOffset < kFixedSectionSize)
        return std::nullopt;
    Reader texts(data, size, nameOffset);
    for (std::wstring* text :
         {&item.applicationName, &item.parameters, &item.workingDirectory, &item.author, &item.comment})
        if (!texts.Text(text))
            return std::nullopt;
    return item;
}

} // namespace platform::job
