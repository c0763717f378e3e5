#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

// A cancel request handed to a scan cycle. It is remembered: a cancel that comes before the work it means
// has begun still stops that work when it begins.
class CCancelToken {
  public:
    CCancelToken() = default;
    CCancelToken(const CCancelToken&) = delete;
    CCancelToken& operator=(const CCancelToken&) = delete;

    // Sets the request and runs every registered action once, on the calling thread.
    void Cancel();
    bool IsCancelled() const;
    // True when the request comes within the time-out.
    bool WaitFor(uint32_t timeoutMs) const;

    // Runs the action when the request comes, at once when it has come already, until the registration
    // ends; ending a registration waits for its action when that is running. The action must not register
    // or unregister on the same token.
    class Registration {
      public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();
        void Reset();

      private:
        friend class CCancelToken;
        Registration(const CCancelToken* token, uint64_t id) : mpToken(token), mId(id) {}
        const CCancelToken* mpToken = nullptr;
        uint64_t mId = 0;
    };
    [[nodiscard]] Registration OnCancel(std::function<void()> action) const;

  private:
    void mUnregister(uint64_t id) const;

    mutable std::mutex mLock;
    mutable std::mutex mActionLock;  // held while Cancel runs the actions
    mutable std::condition_variable mChanged;
    mutable std::map<uint64_t, std::function<void()>> mActions;
    mutable uint64_t mNextId = 1;
    bool mblnCancelled = false;
};
