#pragma once

#include <type_traits>

namespace kv {

// The address of a library function, converted to the function-pointer type
// it is assigned to.
class ProcPtr {
public:
    explicit ProcPtr(void* ptr) : _ptr(ptr) {}

    template <typename T, typename = typename std::enable_if<std::is_function<T>::value>::type>
    operator T*() const
    {
        return reinterpret_cast<T*>(_ptr);
    }

    bool isNull() const { return _ptr == nullptr; }

private:
    void* _ptr;
};

} // namespace kv
