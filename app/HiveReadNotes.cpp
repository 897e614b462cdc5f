// HiveReadNotes.cpp - what the results say about registry files that could
// not be read whole.
#include "app/HiveReadNotes.h"

#include <algorithm>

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

// Names at most `count` entries of `first`. Two named with count 2 give "A (…) and B (…)"; two
// named with count 5 give "A (…), B (…) and 3 other keys".
std::wstring StoppedWalksNote(const std::vector<StoppedWalk>& first, unsigned long count)
{
    const std::size_t named = std::min<std::size_t>(first.size(), count);
    std::wstring keys;
    for (std::size_t i = 0; i < named; ++i) {
        if (i != 0)
            keys += i + 1 == named && named == count ? L" and " : L", ";
        keys +=
            first[i].key + L" (" + platform::text::CountText(first[i].depth, L"level", L"levels") + L" down)";
    }
    // With nothing to name, only the total count is given.
    if (named == 0)
        keys = platform::text::CountText(count, L"key", L"keys");
    else if (count > named)
        keys += L" and " + platform::text::CountText(count - named, L"other key", L"other keys");
    return L"The scan did not look at keys more than " + std::to_wstring(reg::kMaxWalkDepth) +
           L" levels deep, deeper than Windows keeps them, below " + keys + L". They are left as they are.";
}

bool RegistryReadWhole()
{
    return reg::ReadProblems().empty();
}

} // namespace app
