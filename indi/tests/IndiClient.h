#pragma once

// A small client of an INDI server on libindi's client library, for tests:
// it keeps what the server said about one device (values, states, messages,
// the last BLOB) and waits for a condition with a deadline.

#include <baseclient.h>
#include <basedevice.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

class IndiClient : public INDI::BaseClient {
public:
    explicit IndiClient(std::string device) : m_device(std::move(device)) {}
    ~IndiClient() override { disconnectServer(); }

    // Connects to the server on loopback, trying again until the deadline
    // (the server may still be starting).
    bool open(unsigned port, std::chrono::milliseconds timeout)
    {
        setServer("127.0.0.1", port);
        watchDevice(m_device.c_str());
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!connectServer()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        setBLOBMode(B_ALSO, m_device.c_str(), nullptr);
        return true;
    }

    // Waits until `ready` holds (checked whenever the server says something).
    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            lock.unlock();
            const bool done = ready();
            lock.lock();
            if (done)
                return true;
            if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                lock.unlock();
                return ready();
            }
        }
    }

    std::optional<double> number(const std::string& property, const std::string& element) const
    {
        return find(m_numbers, property + "." + element);
    }
    std::optional<std::string> text(const std::string& property, const std::string& element) const
    {
        return find(m_texts, property + "." + element);
    }
    std::optional<bool> on(const std::string& property, const std::string& element) const
    {
        return find(m_switches, property + "." + element);
    }
    std::optional<IPState> state(const std::string& property) const { return find(m_states, property); }
    bool has(const std::string& property) const { return state(property).has_value(); }

    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    bool saidSomething(const std::string& part) const
    {
        for (const auto& m : messages())
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }

    // How often the server sent the property (definitions and updates).
    size_t updates(const std::string& property) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_updates.find(property);
        return it == m_updates.end() ? 0 : it->second;
    }
    // The names of the properties the server sent, in the order they came;
    // a BLOB with an image as "BLOB " and its name.
    std::vector<std::string> arrivals() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals;
    }

    size_t blobCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blobs;
    }
    // BLOBs whose format begins with `format` (".stream": video frames).
    size_t blobCount(const std::string& format) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const auto& [name, count] : m_blobFormats)
            if (name.rfind(format, 0) == 0)
                n += count;
        return n;
    }
    std::pair<std::string, std::vector<char>> lastBlob() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_blobFormat, m_blob};
    }

    // New values of a property's elements, sent as one.
    void setNumbers(const std::string& property, const std::map<std::string, double>& values)
    {
        INDI::Property p = getDevice(m_device.c_str()).getProperty(property.c_str());
        INumberVectorProperty* v = p.getNumber();
        if (!v)
            return;
        for (int i = 0; i < v->nnp; ++i) {
            const auto it = values.find(v->np[i].name);
            if (it != values.end())
                v->np[i].value = it->second;
        }
        sendNewNumber(p);
    }
    void setTexts(const std::string& property, const std::map<std::string, std::string>& values)
    {
        INDI::Property p = getDevice(m_device.c_str()).getProperty(property.c_str());
        ITextVectorProperty* v = p.getText();
        if (!v)
            return;
        for (int i = 0; i < v->ntp; ++i) {
            const auto it = values.find(v->tp[i].name);
            if (it != values.end())
                IUSaveText(&v->tp[i], it->second.c_str());
        }
        sendNewText(p);
    }
    // Turns the element on; in a one-of-many vector the others go off.
    void press(const std::string& property, const std::string& element)
    {
        INDI::Property p = getDevice(m_device.c_str()).getProperty(property.c_str());
        ISwitchVectorProperty* v = p.getSwitch();
        if (!v)
            return;
        for (int i = 0; i < v->nsp; ++i) {
            if (element == v->sp[i].name)
                v->sp[i].s = ISS_ON;
            else if (v->r != ISR_NOFMANY)
                v->sp[i].s = ISS_OFF;
        }
        sendNewSwitch(p);
    }

protected:
    void newProperty(INDI::Property property) override { record(property); }
    void updateProperty(INDI::Property property) override { record(property); }
    void newMessage(INDI::BaseDevice device, int id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(device.messageQueue(id));
        m_changed.notify_all();
    }

private:
    template <typename T>
    std::optional<T> find(const std::map<std::string, T>& map, const std::string& key) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = map.find(key);
        if (it == map.end())
            return std::nullopt;
        return it->second;
    }

    void record(INDI::Property property)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string name = property.getName();
        m_states[name] = property.getState();
        ++m_updates[name];
        if (property.getType() != INDI_BLOB)
            m_arrivals.push_back(name);
        switch (property.getType()) {
        case INDI_NUMBER:
            if (auto* v = property.getNumber())
                for (int i = 0; i < v->nnp; ++i)
                    m_numbers[name + "." + v->np[i].name] = v->np[i].value;
            break;
        case INDI_TEXT:
            if (auto* v = property.getText())
                for (int i = 0; i < v->ntp; ++i)
                    m_texts[name + "." + v->tp[i].name] = v->tp[i].text ? v->tp[i].text : "";
            break;
        case INDI_SWITCH:
            if (auto* v = property.getSwitch())
                for (int i = 0; i < v->nsp; ++i)
                    m_switches[name + "." + v->sp[i].name] = v->sp[i].s == ISS_ON;
            break;
        case INDI_BLOB:
            if (auto* v = property.getBLOB(); v && v->nbp > 0 && v->bp[0].bloblen > 0) {
                const char* bytes = static_cast<const char*>(v->bp[0].blob);
                m_blob.assign(bytes, bytes + v->bp[0].bloblen);
                m_blobFormat = v->bp[0].format;
                ++m_blobFormats[m_blobFormat];
                ++m_blobs;
                m_arrivals.push_back("BLOB " + name);
            }
            break;
        default:
            break;
        }
        m_changed.notify_all();
    }

    std::string m_device;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, double> m_numbers;
    std::map<std::string, std::string> m_texts;
    std::map<std::string, bool> m_switches;
    std::map<std::string, IPState> m_states;
    std::map<std::string, size_t> m_updates;
    std::vector<std::string> m_arrivals;
    std::vector<std::string> m_messages;
    std::vector<char> m_blob;
    std::string m_blobFormat;
    std::map<std::string, size_t> m_blobFormats;
    size_t m_blobs = 0;
};

} // namespace kvtest
