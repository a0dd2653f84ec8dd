#pragma once

#include <stddef.h>

class Arena;
class TextBuilder;

// One authenticated command exchange with the switch whose package folder is
// given (see ConsoleProtocol.h for the conversation).
class ConsoleClient
{
public:
    // `switchFolder` (not necessarily NUL-terminated) must outlive the
    // client; the files and frames of a run are kept in `scratch`.
    ConsoleClient(const char *switchFolder, size_t folderSize, Arena &scratch);
    ~ConsoleClient();
    ConsoleClient(const ConsoleClient &) = delete;
    ConsoleClient &operator=(const ConsoleClient &) = delete;

    // Talk only to the switch running as process `pid` (0: whichever switch
    // runs on the folder). A console that belongs to another process, such
    // as one left running from an earlier start, is treated as no switch.
    void setExpectedPid(long pid) { m_expectedPid = pid; }

    // Runs `command`; true with the switch's answer in answer(), false with a
    // reason added to `error`. Gives up after `timeoutMs` in total.
    bool run(const char *command, int timeoutMs, TextBuilder *error);

    // The answer of the last successful run, valid while the client lives.
    const char *answer() const { return m_answer; }
    size_t answerSize() const { return m_answerSize; }

private:
    // Reads `file` of the switch's run folder into the scratch memory, its
    // path first (*path, for messages); the caller's scratch scope gives
    // both back. False when the file cannot be read whole.
    bool readRunFolderFile(const char *file, const char **path, char **text, size_t *size) const;
    bool readRunFile(int *port, TextBuilder *error) const;
    // The secret as the HMAC key it stands for: the first line of the secret
    // file, or its SHA-256 digest when longer than a block (the same key).
    bool readSecret(unsigned char key[64], size_t *keySize, TextBuilder *error) const;
    void releaseAnswer();

    const char *m_folder;
    size_t m_folderSize;
    long m_expectedPid = 0;
    Arena &m_scratch;
    char *m_answer = nullptr;
    size_t m_answerSize = 0;
    bool m_answerMapped = false;
};
