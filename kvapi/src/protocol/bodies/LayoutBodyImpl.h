/*
 * Generates the LayoutBody members from each Derived's constant field table. Table is LayoutBody's
 * friend, which gives access to the private layout(), and fieldAt<I> pulls one field out as a
 * constant. The per-field helpers write, read and print are then unrolled over an index sequence
 * by writeAll, readAll and printAll. getBuffer allocates c_bodyLength bytes and stores each field
 * at its offset. setBuffer loads the fields only from payloads that are long enough.
 * getMessageDataString appends the title followed by one " | label: value" piece per labelled
 * field.
 */
#pragma once

// The members of LayoutBody; included only by the sources that instantiate it.
// Every field's offset, width, type and label is read from the layout as a constant,
// so each field compiles to a straight load or store and the log line to fixed pieces.

#include "protocol/bodies/LayoutBody.h"

#include "base/utilities.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

namespace kv {
namespace V1 {
namespace layout_detail {

// Reaches the private layout() through the friend LayoutBody and keeps the result as one constant
// per Derived.
template <typename Derived>
struct Table {
    static constexpr auto value = LayoutBody<Derived>::table();
};

template <typename Derived>
constexpr size_t fieldCount = std::tuple_size_v<std::remove_cv_t<decltype(Table<Derived>::value)>>;

// The field is a compile-time constant, so its offset, width and label can drive if constexpr and
// template arguments.
template <typename Derived, size_t I>
constexpr auto fieldAt = std::get<I>(Table<Derived>::value);

template <typename Field>
struct MemberOf;

template <typename Body, typename T, typename Show>
struct MemberOf<LayoutField<Body, T, Show>> {
    using type = T;
};

template <typename Derived, size_t I>
using MemberType = typename MemberOf<std::remove_cv_t<decltype(fieldAt<Derived, I>)>>::type;

// The wire type of a field: the member itself, or an unsigned integer of the field's width.
template <typename T, size_t Width>
using WireType = std::conditional_t<
    Width == sizeof(T), T,
    std::conditional_t<Width == 1, uint8_t, std::conditional_t<Width == 2, uint16_t, uint32_t>>>;

template <typename Derived, size_t I>
void write(const Derived& self, char* data)
{
    constexpr auto f = fieldAt<Derived, I>;
    using T = MemberType<Derived, I>;
    // A member may travel narrower than it is. For example, a uint32_t member with width 2 passes
    // this check. A width of 3, or a mismatched non-integer member, fails to compile.
    static_assert(f.width == sizeof(T) || (std::is_integral_v<T> && (f.width == 1 || f.width == 2 || f.width == 4)),
                  "a field is as wide as its member or an integer of 1, 2 or 4 bytes");
    // Converts to the wire type before storing. A uint32_t member holding 70000 in a 2-byte field
    // goes out as 4464, because the high bits drop.
    utl::copy::to(data + f.offset, static_cast<WireType<T, f.width>>(self.*(f.member)));
}

template <typename Derived, size_t I>
void read(Derived& self, const char* data)
{
    constexpr auto f = fieldAt<Derived, I>;
    using T = MemberType<Derived, I>;
    // The wire value is read first and then converted to the member type. A 2-byte field holding
    // 0xFFFF read into an int member gives 65535, not -1, because the wire type is uint16_t.
    WireType<T, f.width> value{};
    utl::copy::from(&value, data + f.offset);
    self.*(f.member) = static_cast<T>(value);
}

// " | <label>: ", made once per field at compile time.
template <typename Derived, size_t I>
constexpr auto makePrefix()
{
    // The label must be a non-null constant; print and prefixSize only ask for a prefix when the
    // label is not null.
    constexpr const char* label = fieldAt<Derived, I>.label;
    constexpr size_t length = std::char_traits<char>::length(label);
    // Holds three characters before the label and two after it, with no terminator. For the label
    // "Tip" that is " | Tip: ", which is 3 + 5 = 8 chars.
    std::array<char, length + 5> text{};
    size_t n = 0;
    text[n++] = ' ';
    text[n++] = '|';
    text[n++] = ' ';
    for (size_t i = 0; i < length; ++i)
        text[n++] = label[i];
    text[n++] = ':';
    text[n++] = ' ';
    return text;
}

// One static array per labelled field, so logging copies fixed text and builds nothing at run
// time.
template <typename Derived, size_t I>
constexpr auto c_prefix = makePrefix<Derived, I>();

// Numbers as an ostream with default flags prints them: 1-byte integers as numbers,
// bool as 0/1, floating point as %g.
template <typename T>
void appendValue(std::string& out, const T& value)
{
    // bool is tested first because it is also integral and would otherwise print through to_chars.
    if constexpr (std::is_same_v<T, bool>)
        out += value ? '1' : '0';
    else if constexpr (std::is_integral_v<T>) {
        // 24 chars hold any 64-bit integer with its sign. to_chars also prints int8_t and uint8_t
        // as numbers rather than as characters.
        char text[24];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        out.append(text, end);
    } else if constexpr (std::is_floating_point_v<T>) {
        char text[32];
        // %g gives 0.5 as "0.5" and 1e7 as "1e+07". 32 chars hold any double in that form.
        const int n = std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
        out.append(text, static_cast<size_t>(n));
    } else
        out += value;
}

template <typename Derived, size_t I>
void print(const Derived& self, std::string& out)
{
    constexpr auto f = fieldAt<Derived, I>;
    // A field with a null label is still written and read but is left out of the log line, and it
    // adds nothing to the reserve.
    if constexpr (f.label != nullptr) {
        constexpr const auto& prefix = c_prefix<Derived, I>;
        out.append(prefix.data(), prefix.size());
        // A show function sees the member's value, and its result goes through appendValue. For
        // example, an AO status of 1 is shown as "AOBusy".
        if constexpr (!std::is_null_pointer_v<decltype(f.show)>)
            appendValue(out, f.show(self.*(f.member)));
        else
            appendValue(out, self.*(f.member));
    }
}

template <typename Derived, size_t... I>
constexpr size_t end(std::index_sequence<I...>)
{
    // Takes the largest offset + width over all fields. For AOGotoRequestBody that is max(0+2,
    // 2+2) = 4. Gaps and overlapping fields are not detected.
    size_t last = 0;
    ((last = fieldAt<Derived, I>.offset + fieldAt<Derived, I>.width > last
          ? fieldAt<Derived, I>.offset + fieldAt<Derived, I>.width
          : last),
     ...);
    return last;
}

template <typename Derived, size_t I>
constexpr size_t prefixSize()
{
    if constexpr (fieldAt<Derived, I>.label != nullptr)
        return c_prefix<Derived, I>.size();
    else
        return 0;
}

template <typename Derived, size_t... I>
constexpr size_t prefixLength(std::index_sequence<I...>)
{
    // Adds up the prefix lengths of the labelled fields; unlabelled fields contribute 0.
    return (size_t{0} + ... + prefixSize<Derived, I>());
}

template <typename Derived, size_t... I>
void writeAll(const Derived& self, char* data, std::index_sequence<I...>)
{
    (write<Derived, I>(self, data), ...);
}

template <typename Derived, size_t... I>
void readAll(Derived& self, const char* data, std::index_sequence<I...>)
{
    (read<Derived, I>(self, data), ...);
}

template <typename Derived, size_t... I>
void printAll(const Derived& self, std::string& out, std::index_sequence<I...>)
{
    (print<Derived, I>(self, out), ...);
}

} // namespace layout_detail

template <typename Derived>
IOBufferPtr LayoutBody<Derived>::getBuffer() const
{
    constexpr auto indices = std::make_index_sequence<layout_detail::fieldCount<Derived>>{};
    // Refuses to compile a body whose last field does not end exactly at c_bodyLength.
    static_assert(layout_detail::end<Derived>(indices) == Derived::c_bodyLength, "the fields fill the body");
    IOBufferPtr buffer = IOBuffer::newBuffer(Derived::c_bodyLength);
    layout_detail::writeAll(static_cast<const Derived&>(*this), buffer->data, indices);
    return buffer;
}

template <typename Derived>
void LayoutBody<Derived>::setBuffer(const IOBufferPtr& buffer)
{
    // A null payload, or one shorter than the body, leaves every member as it was. Bytes past
    // c_bodyLength are never read.
    if (!buffer || buffer->length < Derived::c_bodyLength)
        return;
    layout_detail::readAll(static_cast<Derived&>(*this), buffer->data,
                           std::make_index_sequence<layout_detail::fieldCount<Derived>>{});
}

template <typename Derived>
size_t LayoutBody<Derived>::getBufferLength() const
{
    return Derived::c_bodyLength;
}

template <typename Derived>
std::string LayoutBody<Derived>::getMessageDataString() const
{
    constexpr auto indices = std::make_index_sequence<layout_detail::fieldCount<Derived>>{};
    // Room for the labels and about a dozen characters per value.
    constexpr size_t reserve = layout_detail::prefixLength<Derived>(indices) + 12 * layout_detail::fieldCount<Derived>;
    std::string out;
    out.reserve(std::char_traits<char>::length(m_title) + reserve);
    out += m_title;
    layout_detail::printAll(static_cast<const Derived&>(*this), out, indices);
    return out;
}

} // namespace V1
} // namespace kv
