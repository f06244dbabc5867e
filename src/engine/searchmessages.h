#pragma once
// The messages of a search, as events posted to the coordinator.

#include <QEvent>
#include <cstdint>

namespace sifterra {

inline constexpr QEvent::Type WM_SEARCH_THREAD_DONE = QEvent::Type(QEvent::User + 1);
inline constexpr QEvent::Type WM_SEARCH_DISPATCH = QEvent::Type(QEvent::User + 2);
inline constexpr QEvent::Type WM_SEARCH_FIND_DUPLICATES = QEvent::Type(QEvent::User + 3);
inline constexpr QEvent::Type WM_SEARCH_SELECT_FILE = QEvent::Type(QEvent::User + 4);
inline constexpr QEvent::Type WM_SEARCH_PROGRESS = QEvent::Type(QEvent::User + 5);
// The listing is over and duplicates are sought: the digest phase starts in a turn of the event
// loop of its own, not in the one that took in the last results.
inline constexpr QEvent::Type WM_SEARCH_DIGEST_PHASE = QEvent::Type(QEvent::User + 6);
// The digest plan, made on a thread of its own, is ready; WParam: the plan's number, so a plan
// of a search that was stopped meanwhile is passed by.
inline constexpr QEvent::Type WM_SEARCH_DIGEST_PLANNED = QEvent::Type(QEvent::User + 7);

// Posted from a worker thread (through PostFromWorker) and read and freed on the main thread.
class TSearchEvent : public QEvent {
public:
    TSearchEvent(QEvent::Type type, uintptr_t wparam) : QEvent(type), WParam(wparam) {}
    const uintptr_t WParam;
};

}  // namespace sifterra
