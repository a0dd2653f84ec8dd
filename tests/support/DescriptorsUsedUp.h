#pragma once

#include <vector>

namespace PaTest {

// Takes every descriptor this process may still open but `left` (under a
// soft limit lowered for the purpose), so that the next accept() a server
// makes fails for want of one; gives them all back, and the limit, when it
// goes. Only for a test whose own threads open nothing meanwhile.
class DescriptorsUsedUp
{
public:
    explicit DescriptorsUsedUp(int left);
    ~DescriptorsUsedUp();
    DescriptorsUsedUp(const DescriptorsUsedUp &) = delete;
    DescriptorsUsedUp &operator=(const DescriptorsUsedUp &) = delete;

    // False when the limit could not be lowered or nothing was taken.
    bool isValid() const { return m_valid; }
    // Gives them back before the end.
    void release();

private:
    std::vector<int> m_taken;
    unsigned long long m_savedSoft = 0;
    bool m_lowered = false;
    bool m_valid = false;
};

} // namespace PaTest
