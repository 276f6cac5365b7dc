/*
 * Runs key jobs on one worker thread per encoder and passes each job's KA to the callback given
 * with it. Submit reads the record on the caller's thread, answers refusals and check-outs there,
 * and queues the rest in the encoder's Line, where Work takes them in order and calls RunKeyJob.
 * mutex_ guards the lines, their queues and stopping_, but is released while a job runs or a
 * callback is called. Stop sets stopping_, after which Submit queues nothing more, and then joins
 * the workers.
 */
#include "key_desk.h"

namespace toblix::pms {
namespace {

constexpr auto kCardPoll = std::chrono::milliseconds(200);

std::string Cards(int count) {
  return std::to_string(count) + (count == 1 ? " card" : " cards");
}

Record Answered(const KeyJob& job, std::string_view status, const std::string& text,
                const std::function<WallTime()>& wall) {
  const WallTime now = wall();
  return KeyAnswer(job.request, status, text, now.date, now.time);
}

// Waits until the card on the encoder is another than the one made last.
CardService::CardOnEncoder NextCard(CardService& service, const KeyJob& job, const std::string& last_uid,
                                    std::chrono::seconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    auto card = service.CardPresent(job.encoder);
    // A busy encoder ends the wait at once and leaves it to the caller to report. The deadline is
    // tested after the poll, so even a wait of zero looks at the encoder once.
    if (card.busy || (card.present && card.uid != last_uid)) return card;
    if (Clock::now() >= deadline) {
      // The card made last may still be lying there; left as present, it would be written a second
      // time.
      card.present = false;
      card.cause = "timed out waiting for the next card";
      return card;
    }
    std::this_thread::sleep_for(kCardPoll);
  }
}

Record MakeCards(const KeyJob& job, CardService& service, const PmsSettings& settings,
                 const std::function<WallTime()>& wall) {
  std::string last_uid;
  for (int made = 0; made < job.count; ++made) {
    // A failure ends the whole job, and the text tells how far it got: "timed out waiting for the
    // next card; 1 of 3 cards made".
    const auto failed = [&](bool busy, const std::string& cause) {
      const std::string text = cause + "; " + std::to_string(made) + " of " + Cards(job.count) + " made";
      return Answered(job, busy ? kStatusBusy : kStatusUnprocessable, text, wall);
    };
    CardService::CardOnEncoder card;
    // The first card must already be on the encoder; only the later ones are waited for.
    if (made == 0) {
      card = service.CardPresent(job.encoder);
      if (!card.busy && !card.present && card.cause.empty()) card.cause = "no card on the encoder";
    } else {
      card = NextCard(service, job, last_uid, settings.card_wait);
    }
    if (card.busy)
      return failed(true, card.cause.empty() ? "encoder " + job.encoder + " is busy" : card.cause);
    if (!card.present) return failed(false, card.cause);
    const auto outcome = service.MakeGuest(job.encoder, job.guest, card.uid, job);
    if (!outcome.made) return failed(outcome.busy, outcome.cause);
    last_uid = card.uid;
  }
  return Answered(job, kStatusOk, Cards(job.count) + " made", wall);
}

Record ReadCardAnswer(const KeyJob& job, CardService& service, const PmsSettings& settings,
                      const std::function<WallTime()>& wall) {
  const auto card = service.ReadCard(job.encoder, job);
  if (!card.read) return Answered(job, card.busy ? kStatusBusy : kStatusUnprocessable, card.cause, wall);
  Record answer = Answered(job, kStatusOk, "card read", wall);
  // RN, GD, DT of the card and G# from the key log, in place of the request's echo.
  std::erase_if(answer.fields, [](const Field& f) { return f.id == "RN" || f.id == "G#"; });
  std::string rooms;
  for (const auto& room : card.rooms) {
    const std::string pms_room = PmsRoomOf(settings, room);
    // A room without a PMS number is left out; floor 2 rooms 6 and 7 of building 1, with no table
    // entries, give "206,207".
    if (!pms_room.empty()) rooms += (rooms.empty() ? "" : ",") + pms_room;
  }
  answer.Add("RN", rooms).Add("GD", FiasDate(card.date));
  // DT goes out as HHMM, so the seconds are cut: 11:30:00 becomes "113000", then "1130".
  answer.Add("DT", FiasTime(card.time).substr(0, 4)).Add("G#", service.ReservationOf(card.card_number));
  return answer;
}

}  // namespace

Record RunKeyJob(const KeyJob& job, CardService& service, const PmsSettings& settings,
                 const std::function<WallTime()>& wall) {
  switch (job.kind) {
    case KeyJob::Kind::kMake: return MakeCards(job, service, settings, wall);
    case KeyJob::Kind::kRead: return ReadCardAnswer(job, service, settings, wall);
    case KeyJob::Kind::kDelete:
      service.RecordCheckout(job);
      return Answered(job, kStatusOk, "check-out recorded", wall);
  }
  return Answered(job, kStatusUnprocessable, "not a key request", wall);
}

// Settings and service are kept by reference and used by the workers, so both must outlive the
// desk.
KeyDesk::KeyDesk(const PmsSettings& settings, CardService& service, std::function<WallTime()> wall)
    : settings_(settings), service_(service), wall_(std::move(wall)) {}

KeyDesk::~KeyDesk() {
  Stop();
}

void KeyDesk::Submit(const Record& request, Answer answer) {
  const WallTime now = wall_();
  auto read = ReadKeyRecord(request, settings_, now.date);
  if (auto* refusal = std::get_if<Refusal>(&read)) {
    service_.RecordRefused(request, *refusal);
    answer(KeyAnswer(request, refusal->status, refusal->text, now.date, now.time));
    return;
  }
  auto& job = std::get<KeyJob>(read);
  // A check-out names no encoder, so it has no line to wait in and is answered before Submit
  // returns.
  if (job.kind == KeyJob::Kind::kDelete) {
    answer(RunKeyJob(job, service_, settings_, wall_));
    return;
  }
  std::unique_lock lock(mutex_);
  if (stopping_) {
    // The callback runs unlocked: it may take long, or call Submit again, which would deadlock on
    // this mutex.
    lock.unlock();
    answer(KeyAnswer(request, kStatusBusy, "the lock service is stopping", now.date, now.time));
    return;
  }
  auto& line = lines_[job.encoder];
  if (!line) {
    line = std::make_unique<Line>();
    // The worker can keep a plain pointer because the map owns the Line through a unique_ptr and
    // no line is erased while the desk lives.
    line->worker = std::thread([this, raw = line.get()] { Work(*raw); });
  }
  // The job being carried out has already left the queue, so it does not count towards the limit.
  if (line->jobs.size() >= kMaxWaiting) {
    lock.unlock();
    answer(KeyAnswer(request, kStatusBusy, "too many requests wait for encoder " + job.encoder, now.date,
                     now.time));
    return;
  }
  line->jobs.emplace_back(std::move(job), std::move(answer));
  // All lines share this condition variable; waking just one thread could wake another encoder's
  // worker and leave this job waiting.
  changed_.notify_all();
}

void KeyDesk::Work(Line& line) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !line.jobs.empty(); });
    // Stopping goes before waiting jobs, which are answered busy below instead of run.
    if (stopping_) break;
    auto [job, answer] = std::move(line.jobs.front());
    line.jobs.pop_front();
    lock.unlock();
    answer(RunKeyJob(job, service_, settings_, wall_));
    lock.lock();
  }
  // Stopping: what still waits is answered, never dropped silently.
  while (!line.jobs.empty()) {
    auto [job, answer] = std::move(line.jobs.front());
    line.jobs.pop_front();
    lock.unlock();
    answer(Answered(job, kStatusBusy, "the lock service is stopping", wall_));
    lock.lock();
  }
}

void KeyDesk::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  // Joined without the mutex, which the workers need to finish. A job under way is not
  // interrupted, so this can last through its waits for further cards. The joinable test lets the
  // destructor call Stop again after an earlier call.
  for (auto& [name, line] : lines_) {
    if (line->worker.joinable()) line->worker.join();
  }
}

}  // namespace toblix::pms
