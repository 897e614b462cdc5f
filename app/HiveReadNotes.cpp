// HiveReadNotes.cpp - what the results say about registry files that could
// not be read whole.
#include "app/HiveReadNotes.h"

#include "platform/counttext.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace app {

namespace reg = platform::reg;

std::vector<std::wstring> HiveReadNotes()
{
    // A file's lines come together, in file order.
    constexpr std::size_t kLinesNamed = 3;
    const std::vector<reg::ReadProblem> problems = reg::ReadProblems();
    std::vector<std::wstring> notes;
    for (std::size_t i = 0; i < problems.size();) {
        const reg::ReadProblem& first = problems[i];
        const std::wstring file = first.file.filename().wstring();
        if (first.line == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < problems.size() && problems[end].file == first.file && problems[end].line != 0)
            ++end;
        const std::size_t count = end - i;
        if (count == 1) {
            notes.push_back(file + L": line " + std::to_wstring(first.line) + L" could not be read (" +
                            platform::text::FromUtf8(first.what) + L"). It is kept unchanged.");
        } else {
            std::wstring lines;
            for (std::size_t k = i; k < end && k < i + kLinesNamed; ++k)
                lines += (k == i ? L"" : L", ") + std::to_wstring(problems[k].line);
            if (count > kLinesNamed)
                lines += L", ...";
            notes.push_back(file + L": " + std::to_wstring(count) + L" lines could not be read (" + lines +
                            L"). They are kept unchanged.");
        }
        i = end;
    }
    return notes;
}

std::vector<std::wstring> UnreadHiveNotes()
{
    std::vector<std::wstring> notes;
    for (const reg::ReadProblem& problem : reg::ReadProblems())
        if (problem.line == 0)
            notes.push_back(L"The registry file " + problem.file.filename().wstring() +
                            L" could not be read (" + platform::text::FromUtf8(problem.what) +
                            L"): nothing of it was scanned or changed.");
    return notes;
}

std::wstring StoppedWalksNote(const std::wstring& first, unsigned long count)
{
    // The key's path runs to thousands of characters: a key above it, a few
    // names long, says where it is.
    constexpr std::size_t kShown = 40;
    std::wstring key = first;
    if (const std::size_t cut = key.rfind(L'\\', kShown); key.size() > kShown && cut != std::wstring::npos)
        key.resize(cut);
    std::wstring note = L"The scan did not look at keys more than " + std::to_wstring(reg::kMaxWalkDepth) +
                        L" levels deep, deeper than Windows keeps them, below " + key;
    if (count > 1)
        note += L" and " + platform::text::CountText(count - 1, L"other key", L"other keys");
    return note + L". They are left as they are.";
}

bool RegistryReadWhole()
{
    return reg::ReadProblems().empty();
}

} // namespace app
