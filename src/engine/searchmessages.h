#pragma once
// The five messages of a search, as events posted to the coordinator.

#include <QEvent>
#include <atomic>
#include <cstdint>

namespace sifterra {

inline constexpr QEvent::Type WM_SEARCH_THREAD_DONE = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type WM_SEARCH_DISPATCH = QEvent::Type(QEvent::User + 2);
inline constexpr QEvent::Type WM_SEARCH_FIND_DUPLICATES = QEvent::Type(QEvent::User + 3);
inline constexpr QEvent::Type WM_SEARCH_SELECT_FILE = QEvent::Type(QEvent::User + 4);
inline constexpr QEvent::Type WM_SEARCH_PROGRESS = QEvent::Type(QEvent::User + 5);

// Posted from a worker thread and read and freed on the main thread. The parameter is an
// atomic so that the hand-over through Qt's queue is visible to race checkers too.
class TSearchEvent : public QEvent {
public:
    TSearchEvent(QEvent::Type type, uintptr_t wparam) : QEvent(type) { FWParam.store(wparam, std::memory_order_release); }
    ~TSearchEvent() override { (void)FWParam.load(std::memory_order_acquire); }
    uintptr_t WParam() const { return FWParam.load(std::memory_order_acquire); }

private:
    std::atomic<uintptr_t> FWParam;
};

}  // namespace sifterra
