#pragma once

// The members of LayoutBody; included only by the sources that instantiate it.

#include "protocol/bodies/LayoutBody.h"

#include "base/utilities.h"

#include <sstream>
#include <type_traits>

namespace kv {
namespace V1 {
namespace layout_detail {

template <typename Wire, typename T>
void put(char* dst, T value)
{
    utl::copy::to(dst, static_cast<Wire>(value));
}

template <typename Wire, typename T>
void take(T* dst, const char* src)
{
    Wire value{};
    utl::copy::from(&value, src);
    *dst = static_cast<T>(value);
}

template <typename T>
void write(char* dst, size_t width, const T& value)
{
    if (width == sizeof(T))
        utl::copy::to(dst, value);
    else if constexpr (std::is_integral_v<T>) {
        if (width == 1)
            put<uint8_t>(dst, value);
        else if (width == 2)
            put<uint16_t>(dst, value);
        else
            put<uint32_t>(dst, value);
    }
}

template <typename T>
void read(T* dst, size_t width, const char* src)
{
    if (width == sizeof(T))
        utl::copy::from(dst, src);
    else if constexpr (std::is_integral_v<T>) {
        if (width == 1)
            take<uint8_t>(dst, src);
        else if (width == 2)
            take<uint16_t>(dst, src);
        else
            take<uint32_t>(dst, src);
    }
}

template <typename Field, typename T>
void print(std::ostream& out, const Field& field, const T& value)
{
    if (!field.label)
        return;
    out << " | " << field.label << ": ";
    if constexpr (!std::is_null_pointer_v<decltype(field.show)>)
        out << field.show(value);
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 1)
        out << static_cast<int>(value);
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        out << static_cast<unsigned>(value);
    else
        out << value;
}

// Where the layout ends: the length the fields need.
template <typename Layout, size_t... I>
constexpr size_t end(const Layout& list, std::index_sequence<I...>)
{
    size_t last = 0;
    ((last = std::get<I>(list).offset + std::get<I>(list).width > last
          ? std::get<I>(list).offset + std::get<I>(list).width
          : last),
     ...);
    return last;
}

} // namespace layout_detail

template <typename Derived>
IOBufferPtr LayoutBody<Derived>::getBuffer() const
{
    constexpr auto layout = Derived::layout();
    static_assert(layout_detail::end(layout, std::make_index_sequence<std::tuple_size_v<decltype(layout)>>{})
                      == Derived::c_bodyLength,
                  "the fields fill the body");
    const auto& self = static_cast<const Derived&>(*this);
    IOBufferPtr buffer = IOBuffer::newBuffer(Derived::c_bodyLength);
    std::apply([&](const auto&... f) { (layout_detail::write(buffer->data + f.offset, f.width, self.*(f.member)), ...); },
               layout);
    return buffer;
}

template <typename Derived>
void LayoutBody<Derived>::setBuffer(const IOBufferPtr& buffer)
{
    if (!buffer || buffer->length < Derived::c_bodyLength)
        return;
    auto& self = static_cast<Derived&>(*this);
    std::apply([&](const auto&... f) { (layout_detail::read(&(self.*(f.member)), f.width, buffer->data + f.offset), ...); },
               Derived::layout());
}

template <typename Derived>
size_t LayoutBody<Derived>::getBufferLength() const
{
    return Derived::c_bodyLength;
}

template <typename Derived>
std::string LayoutBody<Derived>::getMessageDataString() const
{
    const auto& self = static_cast<const Derived&>(*this);
    std::ostringstream out;
    out << m_title;
    std::apply([&](const auto&... f) { (layout_detail::print(out, f, self.*(f.member)), ...); }, Derived::layout());
    return out.str();
}

} // namespace V1
} // namespace kv
