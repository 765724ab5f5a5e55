/*
 * Drives the UDP transport against simulated cameras on addresses of their own on loopback,
 * covering four areas: discovery by address, by broadcast and across interfaces; single exchanges
 * under faults; raw socket access; and logging. A Recorder plays the asking IOHandler. Its
 * sendMessage forwards the top queued context to the UDPComm, and it keeps each answer handed back
 * with sender and, for info answers, serial. Discovery goes through queryDevices, while exchanges
 * go through makeMessage, updateEndpoint and queueMessage before the promise is awaited. Tests
 * needing loopback as the only network call runInPrivateNetwork and return unless inPrivateNetwork
 * already holds.
 */
#include "LoopbackPeer.h"
#include "PrivateNetwork.h"

#include "firmware/VirtualCamera.h"
#include "protocol/bodies/camera/EchoBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"
#include "protocol/bodies/camera/GetCameraInfoResponseBody.h"
#include "protocol/V1Message.h"
#include "protocol/bodies/camera/SetFanSpeedRequestBody.h"
#include "transport/IOHandler.h"
#include "protocol/frame/NetEndpoint.h"
#include "transport/Promise.h"
#include "transport/UDPComm.h"
#include "transport/UDPController.h"
#include "udp/SimServer.h"
#include "unit/logging/LogFiles.h"
#include "unit/protocol/HexBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kv;
using kvsim::SimServer;
using kvsim::VirtualCamera;
using kvtest::LoopbackPeer;

namespace {

// Addresses of their own, away from the 127.0.0.x other suites use.
constexpr const char* c_cameraA = "127.0.6.2";
// Second camera, used beside the first in broadcast and parallel tests.
constexpr const char* c_cameraB = "127.0.6.3";

// What is kept of one answer; serial stays 0 unless the body is a GetCameraInfo response.
struct Answer {
    BodyType bodyType = InvalidBody;
    NetEndpointPtr sender;
    uint32_t serial = 0;
};

// The asking side: sends its top exchange through the transport and records
// every answer handed to it.
class Recorder : public IOHandler {
public:
    // Does nothing while comm is unset, so tests that queue exchanges through a Recorder set comm
    // first; discovery through queryDevices does not need it.
    void sendMessage() override
    {
        const MessageContextPtr top = topMessage();
        if (top && comm != nullptr) {
            comm->sendMessage(top);
        }
    }

    // Called by the transport for each answer; it returns true for every one.
    bool receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr) override
    {
        Answer answer;
        answer.bodyType = response.getBodyType();
        // dynamic_pointer_cast yields null for a sender that is not a NetEndpoint; answersFrom
        // skips such answers.
        answer.sender = std::dynamic_pointer_cast<NetEndpoint>(sender);
        if (const auto info = response.getTypedBody<V1::GetCameraInfoResponseBody>()) {
            answer.serial = info->getSerialNumber();
        }
        // Only the vector is locked; the transport may call this from whichever thread reads the
        // socket while the test thread reads answers().
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(answer);
        return true;
    }

    // Returns a copy taken under the lock, so callers iterate without holding the mutex.
    std::vector<Answer> answers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }
    // Discovery on loopback also hears cameras of other test runs: keep ours.
    std::vector<Answer> answersFrom(const std::string& ip)
    {
        std::vector<Answer> selected;
        for (const Answer& answer : answers()) {
            if (answer.sender && answer.sender->getIp() == ip) {
                selected.push_back(answer);
            }
        }
        return selected;
    }

    // Set after the UDPComm is built, because the UDPComm takes this handler in its constructor.
    Comm* comm = nullptr; // not owned

private:
    std::mutex m_mutex;
    std::vector<Answer> m_answers;
};

// A preset camera behind its own server; nothing answers until server.start() is called.
struct SimCamera {
    SimCamera(const std::string& preset, const std::string& address)
        : server(VirtualCamera::fromPreset(preset), address)
    {
    }
    VirtualCamera& camera() { return *server.camera(); }
    // The serial from the camera's own info, which answers are compared with.
    uint32_t serial() { return camera().info().serialNumber; }

    SimServer server;
};

// Discovery listens a shorter window in these tests.
struct ShortDiscoveryWindow {
    // Shortens the window to 300 ms for its scope and restores the default when destroyed, even
    // when an ASSERT returns early. UDPController::get() is shared across tests, so without the
    // restore later tests would inherit the short window.
    ShortDiscoveryWindow() { UDPController::get().setDiscoveryWindow(300); }
    ~ShortDiscoveryWindow() { UDPController::get().setDiscoveryWindow(UDPController::c_defaultDiscoveryWindowMs); }
};

void discover(UDPComm& comm, Recorder& handler, const std::string& destination)
{
    auto request = std::make_shared<V1RequestMessage>(GetCameraInfo, V1None);
    auto response = std::make_shared<V1ResponseMessage>(GetCameraInfo, V1None);
    auto templ = std::make_shared<NetEndpoint>(destination, 6363, 0);
    request->updateEndpoint(templ, -1);
    comm.queryDevices(request, response, templ, &handler);
}

// length goes in as the buffer's capacity and is read back as the length of the error text, which
// sizes the returned string.
std::string lastError(IPromise& promise)
{
    char text[256];
    size_t length = sizeof text;
    promise.getLastError(text, length);
    return std::string(text, length);
}

// The NIC IP names the host interface the camera is reached through; answers carry it back as
// getNICIP.
NetEndpointPtr cameraEndpoint(const std::string& ip)
{
    auto endpoint = std::make_shared<NetEndpoint>(ip, 6363, 0);
    endpoint->setNICIP("127.0.0.1");
    return endpoint;
}

// A camera, and a transport open for it.
struct Connected : ::testing::Test {
    // The server starts first so the camera can answer, and comm is set before openDevice. The 200
    // ms response timeout bounds the silence test to five waits of 200 ms.
    void SetUp() override
    {
        sim.server.start();
        handler.comm = &comm;
        comm.setResponseTimeout(200);
        comm.openDevice(endpoint);
    }

    // Builds a context with the comm's footer type, medium priority and the given name, which
    // shows up in timeout errors. fill sets body fields before the endpoint is stamped on the
    // request, and queueMessage sends it. The caller waits on the returned context's promise.
    MessageContextPtr exchange(BodyType bodyType, const std::function<void(Message&)>& fill = {},
                               const std::string& name = "Test::exchange")
    {
        MessageContextPtr context = handler.makeMessage(bodyType, comm.getFooterType(), endpoint, Medium, name);
        if (fill) {
            fill(*context->getRequest());
        }
        context->getRequest()->updateEndpoint(endpoint, -1);
        handler.queueMessage(context);
        return context;
    }

    // Field order matters: comm is built from &handler, so handler comes first, and destruction in
    // reverse order removes comm before the handler it points to.
    SimCamera sim{"BrisaBC455", c_cameraA};
    Recorder handler;
    UDPComm comm{&handler};
    NetEndpointPtr endpoint = cameraEndpoint(c_cameraA);
};

using UDPCommExchange = Connected;

} // namespace

TEST(UDPCommDiscovery, FindsOneCameraThroughItsNetwork)
{
    ShortDiscoveryWindow window;
    SimCamera sim("BrisaBC455", c_cameraA);
    sim.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    // handler.comm is left unset, since discovery goes through queryDevices and not through
    // sendMessage.
    discover(comm, handler, c_cameraA);

    const auto answers = handler.answersFrom(c_cameraA);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].bodyType, GetCameraInfo);
    EXPECT_EQ(answers[0].serial, sim.serial());
    EXPECT_EQ(answers[0].sender->getPort(), 6363);
    // The sender endpoint keeps the interface it was found through.
    EXPECT_EQ(answers[0].sender->getNICIP(), "127.0.0.1");
    EXPECT_EQ(answers[0].sender->getSequenceNumber(), 0);
    // The request went to the camera itself and as its network's broadcast;
    // the answer to one of them was enough.
    ASSERT_TRUE(sim.camera().journal().waitForCount(2, std::chrono::seconds(5)));
    for (const auto& entry : sim.camera().journal().entries()) {
        // Both journaled requests carry the same bytes as the addressed GetCameraInfo request in
        // the exchange test.
        EXPECT_EQ(hexbytes::toHex(entry.bytes), "a5 00 00 00 00 00 00 00 00");
    }
}

// The camera asked for by its address is the only one offered, however many
// hear the broadcast, and the query ends with its answer, long before the
// wait for it would have.
TEST(UDPCommDiscovery, AddressedQueryOffersThatCameraAloneAndEndsWithItsAnswer)
{
    SimCamera a("BrisaBC455", c_cameraA);
    SimCamera b("BrisaBC461", c_cameraB);
    a.server.start();
    b.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    // With a 60 s response timeout, finishing in under 30 s shows that the query ended on A's
    // answer and not on the wait.
    comm.setResponseTimeout(60000);
    const auto start = std::chrono::steady_clock::now();
    discover(comm, handler, c_cameraA);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    const auto fromA = handler.answersFrom(c_cameraA);
    ASSERT_EQ(fromA.size(), 1u);
    EXPECT_EQ(fromA[0].serial, a.serial());
    // B heard the broadcast and answered it, unheeded.
    EXPECT_TRUE(b.camera().journal().waitForCount(GetCameraInfo, 1, std::chrono::seconds(5)));
    // Only A's answer was recorded; B's was dropped.
    EXPECT_EQ(handler.answers().size(), 1u);
}

// A camera that takes longer than the discovery window to answer is found by
// its address: it is heard for as long as any answer is waited for.
TEST(UDPCommDiscovery, SlowCameraIsFoundByItsAddress)
{
    ShortDiscoveryWindow window;
    SimCamera sim("BrisaBC455", c_cameraA);
    // 1500 ms is far beyond the 300 ms window, and the assertion below makes sure the response
    // timeout is longer still.
    sim.camera().faults().delayAnswers(std::chrono::milliseconds(1500));
    sim.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    ASSERT_GT(comm.getResponseTimeout(), 1500);
    discover(comm, handler, c_cameraA);
    ASSERT_EQ(handler.answersFrom(c_cameraA).size(), 1u);
    EXPECT_EQ(handler.answersFrom(c_cameraA)[0].serial, sim.serial());
}

TEST(UDPCommDiscovery, AddressWithoutARouteSendsNothing)
{
    // The host's own network may have a route anywhere: a private one has only loopback.
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    // Long waits: listening anywhere would show as a wait of their length.
    ShortDiscoveryWindow restore;
    // The guard named restore is kept only so its destructor puts the default back after this 4000
    // ms override.
    UDPController::get().setDiscoveryWindow(4000);
    SimCamera sim("BrisaBC455", c_cameraA);
    sim.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    comm.setResponseTimeout(4000);
    const auto start = std::chrono::steady_clock::now();
    discover(comm, handler, "203.0.113.9"); // TEST-NET-3: on no interface, and no route there
    // Both waits are 4000 ms, so ending in under 2000 ms shows that nothing was listened for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(handler.answers().empty());
    // The camera heard nothing either: no request left toward the unroutable address.
    EXPECT_EQ(sim.camera().journal().size(), 0u);
}

// Besides the camera, peers answer the broadcast before it does: once from the
// host's own address, once with another body type, once as a non-frame, and
// once properly from an address of their own. The camera itself sends two
// foreign datagrams before its answer. A full discovery offers the proper
// answers; one for the camera's address offers the camera's alone.
TEST(UDPCommDiscovery, IgnoresOwnAddressAndDatagramsThatAreNoInfoAnswer)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    struct Case {
        const char* destination;
        size_t fromOther; // the peer's proper answers offered
    };
    // A limited broadcast offers the peer's proper answer too; an addressed query offers the
    // camera's alone.
    const Case cases[] = {{"255.255.255.255", 1}, {c_cameraA, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        ShortDiscoveryWindow window;
        LoopbackPeer host("127.0.0.1", 0);
        LoopbackPeer other("127.0.6.9", 0);
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(other.ok());
        const auto answer = hexbytes::fromHex("a5 00 01 00 00 00 0a 00 00 00 04 d2 04 00 00 1e 00 00 00 01");
        const std::vector<uint8_t> info(answer->data, answer->data + answer->length);
        // A copy of the proper answer that differs only in byte 1, so it reads as another body
        // type.
        std::vector<uint8_t> notAResponse = info;
        notAResponse[1] = 0x01;
        const std::vector<uint8_t> noFrame = {'h', 'e', 'l', 'l', 'o'};

        SimCamera sim("BrisaBC455", c_cameraA);
        sim.camera().faults().sendForeignBefore(2);
        // The peers' datagrams come first.
        sim.camera().faults().delayAnswers(std::chrono::milliseconds(50));
        // Runs for each exchange the camera sees, but only broadcast ones make the peers reply.
        // The replies go to the discovering socket's "ip:port", split at the colon.
        sim.server.setObserver([&](const kvsim::Exchange& exchange) {
            if (!exchange.broadcast) {
                return;
            }
            const auto colon = exchange.source.find(':');
            const std::string ip = exchange.source.substr(0, colon);
            const auto port = static_cast<uint16_t>(std::stoi(exchange.source.substr(colon + 1)));
            host.sendTo(ip, port, info);
            other.sendTo(ip, port, notAResponse);
            other.sendTo(ip, port, noFrame);
            other.sendTo(ip, port, info);
        });
        sim.server.start();
        Recorder handler;
        UDPComm comm(&handler);
        discover(comm, handler, c.destination);

        EXPECT_TRUE(handler.answersFrom("127.0.0.1").empty());
        ASSERT_EQ(handler.answersFrom("127.0.6.9").size(), c.fromOther);
        if (c.fromOther != 0) {
            EXPECT_EQ(handler.answersFrom("127.0.6.9")[0].serial, 0x4d2u);
        }
        EXPECT_EQ(handler.answersFrom(c_cameraA).size(), 1u);
        // The total is the camera's one answer plus, in the broadcast case, the peer's proper one;
        // the other three datagrams are dropped.
        EXPECT_EQ(handler.answers().size(), 1u + c.fromOther);
    }
}

TEST(UDPCommDiscovery, FullDiscoveryFindsEveryCameraOfTheNetwork)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    ShortDiscoveryWindow window;
    SimCamera a("BrisaBC455", c_cameraA);
    SimCamera b("BrisaBC461", c_cameraB);
    a.server.start();
    b.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    discover(comm, handler, "0.0.0.0");

    const auto fromA = handler.answersFrom(c_cameraA);
    const auto fromB = handler.answersFrom(c_cameraB);
    ASSERT_EQ(fromA.size(), 1u);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(fromA[0].serial, a.serial());
    EXPECT_EQ(fromB[0].serial, b.serial());
}

TEST(UDPCommDiscovery, FullDiscoveryInAPrivateNetwork)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    ShortDiscoveryWindow window;
    SimCamera sim("BrisaBC455", c_cameraA);
    sim.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    discover(comm, handler, "255.255.255.255");
    // Loopback is the only network here.
    ASSERT_EQ(handler.answers().size(), 1u);
    EXPECT_EQ(handler.answers()[0].serial, sim.serial());
    // The single answer was found through the host's loopback interface.
    EXPECT_EQ(handler.answers()[0].sender->getNICIP(), "127.0.0.1");
}

TEST(UDPCommDiscovery, CameraOnTwoInterfacesIsOfferedTwice)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork("127.0.0.9");
        return;
    }
    // Two broadcast interfaces must exist, or the counts below would not hold.
    ASSERT_EQ(UDPController::get().getBroadcastIPs().size(), 2u);
    ShortDiscoveryWindow window;
    SimCamera sim("BrisaBC455", c_cameraA);
    sim.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    discover(comm, handler, "255.255.255.255");
    const auto answers = handler.answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].sender->getNICIP(), "127.0.0.1");
    EXPECT_EQ(answers[1].sender->getNICIP(), "127.0.0.9");
    EXPECT_EQ(answers[0].serial, sim.serial());
    EXPECT_EQ(answers[1].serial, sim.serial());
    // The camera heard two requests, one per interface.
    EXPECT_EQ(sim.camera().journal().size(), 2u);
}

TEST(UDPCommDiscovery, NetworkConfigurationFrameLeavesFromEveryInterface)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork("127.0.0.9");
        return;
    }
    // Where a camera hears broadcasts to port 6363, beside the sending sockets.
    LoopbackPeer listener("0.0.0.0", 6363, true);
    // A failed bind would make every receive below fail, so the test stops here.
    ASSERT_TRUE(listener.ok());
    std::vector<uint8_t> frame(60, 0);
    frame[0] = 0xA5;
    frame[1] = 49;
    frame[5] = 50;
    UDPComm comm;
    auto everyone = std::make_shared<NetEndpoint>("255.255.255.255", 6363, 0);
    std::vector<std::string> sent;
    for (const auto& nic : UDPController::get().getBroadcastIPs()) {
        // writeRawUnbound sends from each interface's host address; kvtest::ipv4 converts that
        // address text for the call.
        EXPECT_TRUE(comm.writeRawUnbound(frame.data(), frame.size(), everyone, kvtest::ipv4(nic.getHostIP())));
        sent.push_back(nic.getHostIP());
    }
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        uint16_t from = 0;
        // Each of the two copies must reach the listener unchanged, one receive per interface.
        EXPECT_EQ(listener.receive(std::chrono::milliseconds(2000), &from), frame);
        // Each copy leaves from source port 6363.
        EXPECT_EQ(from, 6363);
    }
}

TEST_F(UDPCommExchange, RequestsOfSeveralBodyTypesAreAnsweredOnce)
{
    struct Case {
        const char* name;
        BodyType bodyType;
        std::function<void(Message&)> fill;
        const char* request;
    };
    // The expected bytes of each request; the fill function sets the body fields that show up in
    // the frame.
    const Case cases[] = {
        {"GetCameraInfo", GetCameraInfo, {}, "a5 00 00 00 00 00 00 00 00"},
        {"GetCameraStatus", GetCameraStatus, {}, "a5 06 00 00 00 00 00 00 00"},
        {"GetCameraCapability", GetCameraCapability,
         [](Message& m) { m.getTypedBody<V1::GetCameraCapabilityRequestBody>()->setKey(ICamera::eSupportsCooler); },
         "a5 23 00 00 00 01 00 00 00 01"},
        {"SetFanSpeed", SetFanSpeed, [](Message& m) { m.getTypedBody<V1::SetFanSpeedRequestBody>()->setFanSpeed(3); },
         "a5 0d 00 00 00 01 00 00 00 03"},
        {"EchoRequest", EchoRequest, [](Message& m) { m.getTypedBody<V1::EchoBody>()->setData("kv!", 3); },
         "a5 18 00 00 00 03 00 00 00 6b 76 21"},
        {"GetCoolerState", GetCoolerState, {}, "a5 2a 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal is cleared for each case, so exactly one entry is expected; answered is
        // taken first, so exactly one new answer is expected.
        sim.camera().journal().clear();
        const size_t answered = handler.answers().size();
        const MessageContextPtr context = exchange(c.bodyType, c.fill, c.name);
        ASSERT_EQ(context->getPromise()->wait(), IPromise::Complete) << lastError(*context->getPromise());
        const auto answers = handler.answers();
        ASSERT_EQ(answers.size(), answered + 1);
        EXPECT_EQ(answers.back().bodyType, c.bodyType);
        // The answer's sender must match the endpoint the request went to.
        EXPECT_TRUE(answers.back().sender->compare(endpoint));
        const auto journal = sim.camera().journal().entries();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(hexbytes::toHex(journal[0].bytes), c.request);
    }
    // The first answer is from the GetCameraInfo case, the only one that carries a serial.
    EXPECT_EQ(handler.answers().front().serial, sim.serial());
}

TEST_F(UDPCommExchange, StrayAndCutShortDatagramsBeforeTheAnswerAreSkipped)
{
    // Two foreign and two truncated datagrams arrive before the real answer.
    sim.camera().faults().sendForeignBefore(2);
    sim.camera().faults().sendTruncatedBefore(2);
    const MessageContextPtr context = exchange(GetCameraInfo);
    EXPECT_EQ(context->getPromise()->wait(), IPromise::Complete);
    ASSERT_EQ(handler.answers().size(), 1u);
    EXPECT_EQ(handler.answers()[0].serial, sim.serial());
    EXPECT_EQ(sim.camera().journal().size(), 1u);
    // A resend count of zero shows the stray datagrams were skipped without triggering a resend.
    EXPECT_EQ(context->getResentCount(), 0);
}

TEST_F(UDPCommExchange, SilenceGivesFiveSendsThenRxTimeout)
{
    sim.camera().faults().setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    const MessageContextPtr context = exchange(GetCameraStatus, {}, "Camera::queryStatus");
    // Synchronous: the whole exchange ran inside queueMessage.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5 * 200));
    EXPECT_EQ(context->getPromise()->wait(), IPromise::Error);
    EXPECT_EQ(lastError(*context->getPromise()), "Rx Timeout: no response received for packet 'Camera::queryStatus'");
    // Five sends, each followed by a 200 ms wait, account for the 1000 ms minimum above.
    EXPECT_TRUE(sim.camera().journal().waitForCount(GetCameraStatus, 5, std::chrono::milliseconds(2000)));
    EXPECT_EQ(sim.camera().journal().size(), 5u);
    EXPECT_TRUE(handler.answers().empty());
}

TEST_F(UDPCommExchange, BadChecksumIsAnsweredByAResend)
{
    struct Case {
        uint32_t refusals;
        IPromise::Status outcome;
        size_t sends;
    };
    // Worked cases: one refusal leads to two sends and completes, and three refusals lead to four
    // sends and complete. Five refusals use up all five sends, so the exchange fails.
    for (const Case& c : {Case{1, IPromise::Complete, 2}, Case{3, IPromise::Complete, 4},
                          Case{5, IPromise::Error, 5}}) {
        SCOPED_TRACE(c.refusals);
        sim.camera().journal().clear();
        sim.camera().faults().answerNextWith(EStatusCode::BadChecksum, c.refusals);
        const MessageContextPtr context = exchange(GetCameraStatus, {}, "Camera::queryStatus");
        EXPECT_EQ(context->getPromise()->wait(), c.outcome);
        EXPECT_EQ(sim.camera().journal().size(), c.sends);
        // Leftover refusals are cleared so none carry into the next case.
        sim.camera().faults().clear();
    }
    // Only the two completing cases handed an answer to the handler; refusals never reach it.
    EXPECT_EQ(handler.answers().size(), 2u);
}

TEST_F(UDPCommExchange, RequestWithoutAnswerEndsWhenWritten)
{
    sim.camera().faults().setSilent(true);
    // The false argument and the null response make the exchange expect no answer, so it completes
    // once written, even though the camera is silent.
    MessageContextPtr context =
        handler.makeMessage(UnlockSpecialCommands, V1None, endpoint, High, "Camera::UnlockSpecialCommands", false);
    context->setResponse(nullptr);
    context->getRequest()->updateEndpoint(endpoint, -1);
    handler.queueMessage(context);
    EXPECT_EQ(context->getPromise()->wait(), IPromise::Complete);
    EXPECT_TRUE(sim.camera().journal().waitForCount(1, std::chrono::milliseconds(2000)));
    EXPECT_EQ(sim.camera().journal().size(), 1u);
}

TEST_F(UDPCommExchange, ImageChannelsAreZeroAndRawPeekSeesTheCamerasDatagrams)
{
    uint32_t ip0 = 1, ip1 = 1;
    uint16_t port0 = 1, ports0b = 1, port1 = 1, ports1b = 1;
    // All six outputs start at 1, so reading zeros proves getImgChannels wrote every one.
    comm.getImgChannels(ip0, port0, ports0b, ip1, port1, ports1b);
    EXPECT_EQ(std::vector<uint32_t>({ip0, port0, ports0b, ip1, port1, ports1b}), std::vector<uint32_t>(6, 0));

    // A raw frame through the command socket; its answer is read in place.
    V1RequestMessage request(GetCameraStatus, V1None);
    request.updateEndpoint(endpoint, -1);
    IOBufferPtr frame = request.getBuffer();
    // A raw write through the command socket, bypassing the handler and its queue.
    ASSERT_TRUE(comm.writeRaw(reinterpret_cast<uint8_t*>(frame->data), frame->length, endpoint));
    uint8_t* data = nullptr;
    size_t length = 0;
    // Polls until a datagram is queued at index 0; data then points into the transport's buffer
    // until it is popped.
    ASSERT_TRUE(kvtest::waitFor([&] { return comm.peekRaw(0, data, length); }));
    EXPECT_EQ(length, 10u + 12u);
    EXPECT_EQ(hexbytes::toHex(IOBuffer::newBuffer(reinterpret_cast<char*>(data), 4)), "a5 06 01 00");
    EXPECT_TRUE(comm.popRaw(0));
    // After popRaw, nothing is left to peek.
    EXPECT_FALSE(comm.peekRaw(data, length));
}

// Both command sockets are bound to port 6363 of the same host address with
// port reuse; each must see only its own camera's answers.
TEST(UDPCommParallel, TwoCamerasQueriedFromTwoThreadsGetOnlyTheirOwnAnswers)
{
    SimCamera a("BrisaBC455", c_cameraA);
    SimCamera b("BrisaBC461", c_cameraB);
    a.server.start();
    b.server.start();
    ASSERT_NE(a.serial(), b.serial());

    constexpr int c_rounds = 100;
    // Each thread builds its own Recorder and UDPComm, and both bind port 6363, which the check
    // below confirms. Answers must still reach the comm whose camera sent them.
    auto run = [](SimCamera& sim, const std::string& ip, std::atomic<int>& wrong, std::atomic<int>& failed) {
        Recorder handler;
        UDPComm comm(&handler);
        handler.comm = &comm;
        comm.setResponseTimeout(1000);
        const NetEndpointPtr endpoint = cameraEndpoint(ip);
        comm.openDevice(endpoint);
        EXPECT_EQ(comm.getCommandSocket()->getBoundPort(), 6363);
        for (int round = 0; round < c_rounds; ++round) {
            MessageContextPtr context = handler.makeMessage(GetCameraInfo, V1None, endpoint, Medium, "Test::info");
            context->getRequest()->updateEndpoint(endpoint, -1);
            handler.queueMessage(context);
            // A failed exchange and a resent one both count as failures; the answer must come the
            // first time.
            if (context->getPromise()->wait() != IPromise::Complete || context->getResentCount() != 0) {
                ++failed;
            }
            // Each round's promise is released before the next round starts.
            context->getPromise()->release();
        }
        for (const Answer& answer : handler.answers()) {
            if (answer.serial != sim.serial()) {
                ++wrong;
            }
        }
        EXPECT_EQ(handler.answers().size(), size_t(c_rounds));
        comm.closeDevice(endpoint);
    };
    std::atomic<int> wrongA{0}, wrongB{0}, failedA{0}, failedB{0};
    std::thread threadA([&] { run(a, c_cameraA, wrongA, failedA); });
    std::thread threadB([&] { run(b, c_cameraB, wrongB, failedB); });
    threadA.join();
    threadB.join();
    EXPECT_EQ(wrongA.load() + wrongB.load(), 0);
    EXPECT_EQ(failedA.load() + failedB.load(), 0);
    // Each camera heard exactly c_rounds requests, so nothing was resent.
    EXPECT_EQ(a.camera().journal().size(), size_t(c_rounds));
    EXPECT_EQ(b.camera().journal().size(), size_t(c_rounds));
}

// Two components of one camera (say the camera polling its status while a sensor is asked
// for its description) share the transport's socket: each exchange must get its own answer,
// the first time, whichever thread reads the socket.
TEST(UDPCommParallel, TwoHandlersOfOneCameraOnTwoThreadsGetTheirOwnAnswers)
{
    SimCamera sim("BrisaBC455", c_cameraA);
    sim.server.start();
    Recorder first;
    Recorder second;
    // The comm is built with the first handler only, yet the second handler's exchanges through
    // the same comm must still get their answers.
    UDPComm comm(&first);
    first.comm = &comm;
    second.comm = &comm;
    comm.setResponseTimeout(1000);
    const NetEndpointPtr endpoint = cameraEndpoint(c_cameraA);
    comm.openDevice(endpoint);

    constexpr int c_rounds = 100;
    auto run = [&](Recorder& handler, BodyType bodyType, std::atomic<int>& failed) {
        for (int round = 0; round < c_rounds; ++round) {
            MessageContextPtr context = handler.makeMessage(bodyType, V1None, endpoint, Medium, "Test::parallel");
            context->getRequest()->updateEndpoint(endpoint, -1);
            handler.queueMessage(context);
            if (context->getPromise()->wait() != IPromise::Complete || context->getResentCount() != 0) {
                ++failed;
            }
            context->getPromise()->release();
        }
    };
    std::atomic<int> failedInfo{0}, failedStatus{0};
    std::thread info([&] { run(first, GetCameraInfo, failedInfo); });
    std::thread status([&] { run(second, GetCameraStatus, failedStatus); });
    info.join();
    status.join();
    comm.closeDevice(endpoint);

    EXPECT_EQ(failedInfo.load(), 0);
    EXPECT_EQ(failedStatus.load(), 0);
    const auto infoAnswers = first.answers();
    const auto statusAnswers = second.answers();
    EXPECT_EQ(infoAnswers.size(), size_t(c_rounds));
    EXPECT_EQ(statusAnswers.size(), size_t(c_rounds));
    for (const Answer& answer : infoAnswers) {
        EXPECT_EQ(answer.bodyType, GetCameraInfo);
    }
    for (const Answer& answer : statusAnswers) {
        EXPECT_EQ(answer.bodyType, GetCameraStatus);
    }
    // Two hundred requests in all: one per exchange, with no resends.
    EXPECT_EQ(sim.camera().journal().size(), size_t(2 * c_rounds));
}

// With a logger at its most detailed ordinary level, opening the device reports the receive
// buffer obtained and every exchange leaves its request and response lines.
TEST(UDPCommLog, OpenAndExchangesAreLogged)
{
    logtest::TempHome home;
    // Level 4 is the logger level under which these lines are expected.
    auto logger = logtest::startLog(home.logDir(), 4);
    SimCamera sim("BrisaBC455", c_cameraA);
    sim.server.start();
    Recorder handler;
    UDPComm comm(&handler);
    handler.comm = &comm;
    comm.setLogger(logger);
    comm.setResponseTimeout(200);
    const NetEndpointPtr endpoint = cameraEndpoint(c_cameraA);
    comm.openDevice(endpoint);

    MessageContextPtr context = handler.makeMessage(GetCameraInfo, comm.getFooterType(), endpoint, Medium, "Log");
    context->getRequest()->updateEndpoint(endpoint, -1);
    handler.queueMessage(context);
    ASSERT_EQ(context->getPromise()->wait(), IPromise::Complete);
    comm.closeDevice(endpoint);

    const std::string log = logtest::finish(*logger);
    // Only the start of the line is matched, since the size actually obtained follows it.
    EXPECT_NE(log.find("Rx buffer: requested 295370752 bytes, got "), std::string::npos) << log;
    EXPECT_NE(log.find("Sending request: GetCameraInfo | Target Port: 6363 | Target IP: 127.0.6.2"),
              std::string::npos) << log;
    EXPECT_NE(log.find("Receiving response: GetCameraInfo | Source Port: 6363 | Source IP: 127.0.6.2"),
              std::string::npos) << log;
}
