#pragma once

#include <functional>

namespace doveraz {

// Two-way access to a value that someone else owns (a setting, a property of
// a view model): views read it when they need it and write the user's edits
// back through it, so they never keep a copy of their own.
template<typename T>
struct Binding
{
    std::function<T()> get;
    std::function<void(const T &)> set;

    // Reads and writes a variable that outlives the binding.
    static Binding to(T *storage)
    {
        return {[storage] { return *storage; }, [storage](const T &value) { *storage = value; }};
    }
};

} // namespace doveraz
