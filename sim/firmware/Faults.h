#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>

#include <kvapi/kvapi.h>

namespace kvsim {

// Which image datagrams dropImageDatagrams loses: any send at random, a
// packet's first send only (it arrives when asked for again), or chosen packets
// on every send (they never arrive).
enum class ImageDropMode { Random, FirstSend, Always };

// What goes wrong, and how often. Everything off by default.
struct FaultSettings {
    // Fraction (0 to 1) of answers lost after the camera carried out the request.
    double dropAnswers = 0.0;
    // The next `dropAnswerCount` answers (to requests of `dropAnswerBodyType`
    // only, unless it is 255) are lost after the camera carried the requests out.
    uint32_t dropAnswerCount = 0;
    uint32_t dropAnswerBodyType = 255;
    // Fraction of image datagrams lost (image transfer), in the way imageDropMode says.
    double dropImageDatagrams = 0.0;
    ImageDropMode imageDropMode = ImageDropMode::Random;
    // Fractions of image datagrams sent twice, sent later than their turn, followed by
    // a foreign datagram, and preceded by a cut-short copy of themselves.
    double duplicateImageDatagrams = 0.0;
    double reorderImageDatagrams = 0.0;
    double foreignImageDatagrams = 0.0;
    double truncatedImageDatagrams = 0.0;
    // After this many image datagrams of a frame the camera sends no more of it,
    // not even when asked again; 0: never.
    uint32_t imageSilenceAfter = 0;
    // Every answer leaves this much later.
    std::chrono::milliseconds answerDelay{0};
    // The next `lateAnswers` answers leave `lateAnswerDelay` late instead (past
    // the host's response wait, when it is longer).
    uint32_t lateAnswers = 0;
    std::chrono::milliseconds lateAnswerDelay{0};
    // Bursts of loss on the link: of every `burstEvery` datagrams the camera
    // sends (answers and image datagrams), the first `burstLoss` are lost; 0: off.
    uint32_t burstLoss = 0;
    uint32_t burstEvery = 0;
    // Scheduled at start, in seconds after the camera started (negative: never):
    // a reboot, after which the camera answers again `rebootSeconds` later, and a
    // pause of the link for `pauseSeconds`.
    double rebootAt = -1.0;
    double rebootSeconds = 0.0;
    double pauseAt = -1.0;
    double pauseSeconds = 0.0;
    // The camera hears nothing and answers nothing (requests are still journaled).
    bool silent = false;
    // After this many flash writes (ConfigDataUpload, BulkUpload) have been answered
    // the camera falls silent, as a camera that dies in the middle of an upload; 0: never.
    uint32_t silentAfterFlashWrites = 0;
    // The next `statusCount` requests (of `statusBodyType` only, unless it is
    // InvalidBody) are refused with `status` and not carried out.
    kv::EStatusCode status = kv::Success;
    uint32_t statusCount = 0;
    uint32_t statusBodyType = 255;
    // Datagrams sent before each answer: foreign bytes that are no frame, and
    // copies of the answer cut short.
    uint32_t foreignBefore = 0;
    uint32_t truncatedBefore = 0;
    // Seed of the loss decisions, so that a run can be repeated.
    uint64_t seed = 1;
};

// Fault injection for one camera, settable at start and while it runs, from any thread.
class Faults {
public:
    // What to do with one request.
    struct Decision {
        bool silent = false;
        bool refuse = false; // answer with `status` without carrying the request out
        kv::EStatusCode status = kv::Success;
        bool dropAnswer = false;
        std::chrono::milliseconds delay{0};
        uint32_t foreignBefore = 0;
        uint32_t truncatedBefore = 0;
    };

    explicit Faults(const FaultSettings& settings = FaultSettings());

    FaultSettings settings() const;
    void set(const FaultSettings& settings);
    void clear();

    void dropAnswers(double fraction);
    // Loses the answers to the next `count` requests (of one body type, or of
    // any when bodyType is 255); the requests are carried out.
    void dropNextAnswers(uint32_t count, uint32_t bodyType = 255);
    void dropImageDatagrams(double fraction);
    void dropImageDatagrams(double fraction, ImageDropMode mode);
    void duplicateImageDatagrams(double fraction);
    void reorderImageDatagrams(double fraction);
    void foreignImageDatagrams(double fraction);
    void truncatedImageDatagrams(double fraction);
    void silenceImagesAfter(uint32_t datagrams);
    void delayAnswers(std::chrono::milliseconds delay);
    // The next `count` answers leave `delay` late; the others on time.
    void delayNextAnswers(uint32_t count, std::chrono::milliseconds delay);
    // Of every `every` datagrams sent, the first `lost` are lost; (0, 0): off.
    void loseBursts(uint32_t lost, uint32_t every);
    void setSilent(bool silent);
    void silenceAfterFlashWrites(uint32_t writes);
    // Refuses the next `count` requests (of one body type, or of any when
    // bodyType is 255) with `status`.
    void answerNextWith(kv::EStatusCode status, uint32_t count, uint32_t bodyType = 255);
    void sendForeignBefore(uint32_t count);
    void sendTruncatedBefore(uint32_t count);

    // Takes the decision for one received datagram; a request that expects an
    // answer consumes a refusal.
    Decision decide(uint8_t bodyType, bool expectsAnswer = true);
    // Whether one image datagram is lost.
    bool dropImageDatagram();
    // Whether the next datagram the camera sends falls into a burst of loss;
    // counts it.
    bool lostInBurst();

private:
    static double clampFraction(double fraction);
    bool draw(double fraction);
    bool lostInBurstLocked();

    mutable std::mutex m_mutex;
    FaultSettings m_settings;
    std::mt19937_64 m_random;
    uint64_t m_burstCounter = 0; // datagrams sent while bursts of loss are on
};

} // namespace kvsim
