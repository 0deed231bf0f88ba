// Owner of one critical section, and the scoped hold of it.
#pragma once

#include <windows.h>

class cCriticalSection
{
public:
    cCriticalSection() { InitializeCriticalSection(&m_section); }
    ~cCriticalSection() { DeleteCriticalSection(&m_section); }
    cCriticalSection(const cCriticalSection&) = delete;
    cCriticalSection& operator=(const cCriticalSection&) = delete;

    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Holds a critical section from construction to the end of the scope.
class cCriticalSectionLock
{
public:
    explicit cCriticalSectionLock(cCriticalSection& section) : m_section(section)
    {
        m_section.Enter();
    }
    ~cCriticalSectionLock() { m_section.Leave(); }
    cCriticalSectionLock(const cCriticalSectionLock&) = delete;
    cCriticalSectionLock& operator=(const cCriticalSectionLock&) = delete;

private:
    cCriticalSection& m_section;
};
