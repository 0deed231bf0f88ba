// Owner of one critical section, the scoped hold of it, and a condition variable to wait
// on while holding one.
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
    friend class cConditionVariable;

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

// A condition variable waited on under a cCriticalSection. Windows gives it no resource to
// release, so it needs no destructor; it is still never copied, as a waiter holds its address.
class cConditionVariable
{
public:
    cConditionVariable() { InitializeConditionVariable(&m_variable); }
    cConditionVariable(const cConditionVariable&) = delete;
    cConditionVariable& operator=(const cConditionVariable&) = delete;

    // Leaves `section`, which the caller holds, until woken, and holds it again before
    // returning. May return without a wake, so the caller tests its condition in a loop.
    void Wait(cCriticalSection& section)
    {
        SleepConditionVariableCS(&m_variable, &section.m_section, INFINITE);
    }
    void WakeOne() { WakeConditionVariable(&m_variable); }
    void WakeAll() { WakeAllConditionVariable(&m_variable); }

private:
    CONDITION_VARIABLE m_variable;
};
