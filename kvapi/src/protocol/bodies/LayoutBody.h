#pragma once

#include "protocol/frame/BaseBody.h"

#include <cstddef>
#include <string>
#include <tuple>

namespace kv {
namespace V1 {

// One field of a fixed layout: its offset and width in the payload, the member that
// holds it and its label in the log line (null: not logged). A width other than the
// member's size carries the member as an unsigned integer of that width. show, when
// given, renders the value for the log; otherwise it is printed as a number.
template <typename Body, typename T, typename Show = std::nullptr_t>
struct LayoutField {
    size_t offset;
    size_t width;
    T Body::*member;
    const char* label;
    Show show;
};

template <typename Body, typename T>
constexpr LayoutField<Body, T> field(size_t offset, size_t width, T Body::*member, const char* label)
{
    return {offset, width, member, label, nullptr};
}

template <typename Body, typename T, typename Show>
constexpr LayoutField<Body, T, Show> field(size_t offset, size_t width, T Body::*member, const char* label, Show show)
{
    return {offset, width, member, label, show};
}

// The fields in the order of the log line; the offsets place them on the wire.
template <typename... Fields>
constexpr std::tuple<Fields...> fields(Fields... list)
{
    return std::tuple<Fields...>(list...);
}

namespace layout_detail {
template <typename Derived>
struct Table;
} // namespace layout_detail

// A body whose payload is a fixed list of fields: Derived gives c_bodyLength and a
// static constexpr layout() (private, with LayoutBody a friend), and gets the bytes
// both ways and the log line "<title> | <label>: <value> ...". A payload shorter than
// the layout is not parsed at all; bytes beyond it are ignored. The members are
// defined in LayoutBodyImpl.h and instantiated once per class, in its group's
// source file.
template <typename Derived>
class LayoutBody : public BaseBody {
public:
    IOBufferPtr getBuffer() const override;
    void setBuffer(const IOBufferPtr& buffer) override;
    size_t getBufferLength() const override;
    std::string getMessageDataString() const override;

protected:
    // title is a literal ("Request Data", "Response Data").
    LayoutBody(BodyType bodyType, const char* title) : BaseBody(SohType::Cmd, bodyType), m_title(title) {}

    const char* title() const { return m_title; }

private:
    template <typename>
    friend struct layout_detail::Table;
    static constexpr auto table() { return Derived::layout(); }

    const char* m_title;
};

} // namespace V1
} // namespace kv
