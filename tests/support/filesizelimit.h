#pragma once

#include <QtGlobal>

#include <csignal>

#include <sys/resource.h>

// While it lives, no file of this process can grow beyond `bytes`: a write
// past it fails with EFBIG, as writes fail on a full disk (the signal the
// limit would raise is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes) : m_previousSignal(std::signal(SIGXFSZ, SIG_IGN))
    {
        m_set = getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit small = m_previous;
        small.rlim_cur = rlim_t(bytes);
        m_set = m_set && setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    ~FileSizeLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousSignal);
    }

    bool isSet() const { return m_set; }

private:
    void (*m_previousSignal)(int);
    rlimit m_previous{};
    bool m_set = false;
};
