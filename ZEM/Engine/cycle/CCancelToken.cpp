/*
 * Implements a one-shot cancel flag that threads can wait on and that runs registered callbacks
 * when it is set. Cancel sets the flag under mLock, wakes WaitFor, then runs the actions it took
 * out while holding mActionLock. OnCancel stores an action under a rising id, or runs it at once
 * when the flag is already set. Ending a Registration erases its id and then briefly takes
 * mActionLock, so it returns only after a running action has finished.
 */
#include "ZEM/Engine/cycle/CCancelToken.h"

#include <chrono>
#include <utility>

void CCancelToken::Cancel() {
    std::map<uint64_t, std::function<void()>> actions;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mblnCancelled) {
            return;
        }
        mblnCancelled = true;
        // Swapping empties mActions, so each action runs at most once and a later mUnregister
        // finds nothing to erase. The actions run outside mLock, so an action may call IsCancelled
        // without blocking.
        actions.swap(mActions);
    }
    mChanged.notify_all();
    std::lock_guard<std::mutex> running(mActionLock);
    for (auto& [id, action] : actions) {
        action();
    }
}

bool CCancelToken::IsCancelled() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mblnCancelled;
}

bool CCancelToken::WaitFor(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(mLock);
    return mChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return mblnCancelled; });
}

// Ids start at 1, and a default Registration has a null token, so Reset on it does nothing.
CCancelToken::Registration CCancelToken::OnCancel(std::function<void()> action) const {
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mblnCancelled) {
            uint64_t id = mNextId++;
            mActions.emplace(id, std::move(action));
            return Registration(this, id);
        }
    }
    action();
    return Registration();
}

void CCancelToken::mUnregister(uint64_t id) const {
    {
        std::lock_guard<std::mutex> guard(mLock);
        mActions.erase(id);
    }
    // An action that Cancel is running right now may still use what the registrant is about to destroy.
    std::lock_guard<std::mutex> running(mActionLock);
}

CCancelToken::Registration::Registration(Registration&& other) noexcept
    : mpToken(std::exchange(other.mpToken, nullptr)), mId(other.mId) {}

CCancelToken::Registration& CCancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        Reset();
        mpToken = std::exchange(other.mpToken, nullptr);
        mId = other.mId;
    }
    return *this;
}

CCancelToken::Registration::~Registration() {
    Reset();
}

void CCancelToken::Registration::Reset() {
    if (mpToken) {
        mpToken->mUnregister(mId);
        mpToken = nullptr;
    }
}
