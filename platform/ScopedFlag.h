#pragma once

// A re-entry flag set for as long as a handler runs and cleared however the handler leaves: by
// returning, or by an exception the program's handler throws to get back to its own code.
class ScopedFlag {
  public:
    explicit ScopedFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~ScopedFlag() { m_flag = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

  private:
    bool& m_flag;
};
