#include "zip/ParallelExtraction.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/Thread.h"
#include "zip/ExtractionJob.h"
#include "zip/ZipArchive.h"
#include "zip/ZipEntry.h"

namespace lv {

namespace {

// How often the waiting caller looks whether it was killed.
constexpr std::chrono::milliseconds CancelPoll{10};

} // namespace

class ParallelExtraction::Worker final : public Thread {
public:
    Worker(ParallelExtraction& owner, BinaryStreamPtr stream, std::uint64_t length)
        : m_owner(owner), m_stream(std::move(stream)), m_reader{*m_stream, length, ExtractionJob::ChunkSize}
    {
    }
    ~Worker() override
    {
        kill();
        wait();
    }

    const ZipEntry::ArchiveReader& reader() const noexcept { return m_reader; }
    // Reads ahead, in one go, the bytes of the entries `run` where they lie together in the
    // archive and are small; the reader takes them from there.
    void readAhead(ZipArchive& archive, const std::vector<std::int32_t>& run);
    std::int32_t entry = 0;  // the first entry of the run it extracts (under the owner's lock); 0 when none

protected:
    void execute() override { m_owner.work(*this); }

private:
    ParallelExtraction& m_owner;
    BinaryStreamPtr m_stream;
    ZipEntry::ArchiveReader m_reader;
    std::string m_window;
};

void ParallelExtraction::Worker::readAhead(ZipArchive& archive, const std::vector<std::int32_t>& run)
{
    m_reader.window = nullptr;
    if (run.size() < 2)
        return;
    const auto [start, firstLength] = archive.Entry(run.front())->z_localSpan();
    std::uint64_t end = start + firstLength;
    for (std::size_t i = 1; i < run.size(); ++i) {
        const auto [at, length] = archive.Entry(run[i])->z_localSpan();
        if (at < start || at > end || end - start > MaxReadAhead)
            break;
        end = std::max(end, at + length);
    }
    if (end - start > MaxReadAhead)
        return;
    m_stream->setPosition(start);
    m_window = m_stream->read(std::size_t(end - start));
    m_reader.window = &m_window;
    m_reader.windowStart = start;
}

ParallelExtraction::ParallelExtraction(ZipArchive& archive, ExtractionJob& job, unsigned threads)
    : m_archive(archive), m_job(job), m_schedule(archive)
{
    if (archive.ProgressMonitor())
        return;
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min({threads, MaxThreads, unsigned(std::max(m_schedule.count(), 1))});
    const FolderItem& file = archive.data()->theFile;
    for (unsigned i = 0; i < threads; ++i) {
        BinaryStreamPtr stream = file.openAsBinaryFile(false);
        if (!stream)
            throw RuntimeException("The archive \"" + file.displayName() + "\" could not be read: " + file.lastErrorText());
        stream->setLittleEndian(true);
        const std::uint64_t length = stream->length();
        m_workers.push_back(std::make_unique<Worker>(*this, std::move(stream), length));
    }
}

ParallelExtraction::~ParallelExtraction() { stopWorkers(); }

void ParallelExtraction::stopWorkers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // A worker in the middle of an entry stops at its next cancellation point; its work file
    // goes as its stack unwinds.
    for (auto& w : m_workers)
        w->kill();
    m_workAvailable.notify_all();
    for (auto& w : m_workers)
        w->wait();
}

bool ParallelExtraction::isFinished() const
{
    return m_inFlight.empty() && (m_failure || m_next > m_schedule.count());
}

bool ParallelExtraction::mayStart() const
{
    if (m_failure || m_next > m_schedule.count())
        return false;
    return std::none_of(m_inFlight.begin(), m_inFlight.end(),
                        [&](std::int32_t other) { return m_schedule.meet(m_next, other); });
}

std::optional<ParallelExtraction::Failure> ParallelExtraction::run(const StepHook& stepHook, const EntryDone& entryDone)
{
    // A monitor set after this object was made finds the workers idle: they never start.
    if (m_workers.empty() || m_archive.ProgressMonitor())
        return runHere(stepHook, entryDone);
    m_stepHook = stepHook;
    for (auto& w : m_workers)
        w->start();

    for (;;) {
        Thread::yieldPoint();
        std::vector<std::int32_t> extracted;
        bool finished = false;
        {
            std::unique_lock lock(m_mutex);
            m_entryEnded.wait_for(lock, CancelPoll, [&] { return isFinished(); });
            extracted.swap(m_extracted);
            finished = isFinished();
        }
        if (entryDone)
            for (const std::int32_t index : extracted)
                entryDone(*m_archive.Entry(index));
        if (finished)
            break;
    }
    stopWorkers();
    std::lock_guard lock(m_mutex);
    return m_failure;
}

std::optional<ParallelExtraction::Failure> ParallelExtraction::runHere(const StepHook& stepHook,
                                                                      const EntryDone& entryDone)
{
    for (std::int32_t index = 1; index <= m_schedule.count(); ++index) {
        if (stepHook)
            stepHook(index);
        Thread::yieldPoint();
        ZipEntry& entry = *m_archive.Entry(index);
        try {
            std::string error;
            if (!m_job.extract(entry, error))
                return Failure{index, error, false};
        } catch (const ThreadEnd&) {
            throw;
        } catch (const std::exception& e) {
            return Failure{index, e.what(), true};
        }
        if (entryDone)
            entryDone(entry);
    }
    return std::nullopt;
}

std::vector<std::int32_t> ParallelExtraction::takeRun()
{
    // Entries that follow one another into one folder, or into folders the run makes (a
    // folder entry and what goes into it): one worker to a folder, so that the workers don't
    // queue for one folder in the kernel, nor wait for a folder entry another one makes, and
    // many small entries cost one hand-over.
    std::vector<std::int32_t> run{m_next++};
    m_inFlight.push_back(run.front());
    const auto folder = m_schedule.folderOf(run.front());
    if (!folder)
        return run;
    // The entries in flight that any entry of this folder, or of one in it, could meet: the
    // rest never does.
    std::vector<std::int32_t> near;
    for (const std::int32_t other : m_inFlight)
        if (m_schedule.nearFolder(other, *folder))
            near.push_back(other);
    // The folders the run goes into: the first one, and those its folder entries make.
    std::vector<std::string_view> folders{*folder};
    const auto addFolder = [&](std::int32_t index) {
        if (m_archive.Entry(index)->IsDirectory())
            folders.push_back(m_schedule.place(index));
    };
    const auto goesIn = [&](std::int32_t index) {
        const auto in = m_schedule.folderOf(index);
        return in && std::find(folders.begin(), folders.end(), *in) != folders.end();
    };
    addFolder(run.front());
    while (run.size() < MaxRun && m_next <= m_schedule.count() && goesIn(m_next) &&
           std::none_of(near.begin(), near.end(), [&](std::int32_t other) { return m_schedule.meet(m_next, other); })) {
        addFolder(m_next);
        near.push_back(m_next);
        run.push_back(m_next);
        m_inFlight.push_back(m_next++);
    }
    return run;
}

void ParallelExtraction::work(Worker& self)
{
    std::unique_lock lock(m_mutex);
    std::vector<bool> passedOn;
    for (;;) {
        m_workAvailable.wait(lock, [&] { return m_stopping || self.killRequested() || mayStart(); });
        if (m_stopping || self.killRequested())
            return;
        const std::vector<std::int32_t> run = takeRun();
        self.entry = run.front();
        if (mayStart())
            m_workAvailable.notify_one();
        lock.unlock();
        self.readAhead(m_archive, run);

        // The entries in order; the first that fails ends the run. A folder made is passed on at
        // once: the entries in it that other workers wait for may go.
        passedOn.assign(run.size(), false);
        std::optional<Failure> failure;
        std::size_t extracted = 0;
        try {
            for (; extracted < run.size(); ++extracted) {
                const std::int32_t index = run[extracted];
                if (m_stepHook)
                    m_stepHook(index);
                Thread::yieldPoint();
                std::string error;
                ZipEntry& entry = *m_archive.Entry(index);
                if (!m_job.extract(entry, self.reader(), error)) {
                    failure = Failure{index, error, false};
                    break;
                }
                if (entry.IsDirectory() && extracted + 1 < run.size()) {
                    std::lock_guard passOn(m_mutex);
                    std::erase(m_inFlight, index);
                    m_extracted.push_back(index);
                    passedOn[extracted] = true;
                    if (mayStart())
                        m_workAvailable.notify_one();
                }
            }
        } catch (const ThreadEnd&) {
            lock.lock();
            endRun(self, run, passedOn, extracted, std::nullopt);
            throw;
        } catch (const std::exception& e) {
            failure = Failure{run[extracted], e.what(), true};
        }
        lock.lock();
        endRun(self, run, passedOn, extracted, std::move(failure));
    }
}

void ParallelExtraction::endRun(Worker& self, const std::vector<std::int32_t>& run, const std::vector<bool>& passedOn,
                                std::size_t extracted, std::optional<Failure> failure)
{
    std::erase_if(m_inFlight, [&](std::int32_t index) { return index >= run.front() && index <= run.back(); });
    for (std::size_t i = 0; i < extracted; ++i)
        if (!passedOn[i])
            m_extracted.push_back(run[i]);
    self.entry = 0;
    if (failure && (!m_failure || failure->index < m_failure->index)) {
        m_failure = std::move(failure);
        // Entries after the first failure are of no use any more: runs taken after it stop.
        for (auto& w : m_workers)
            if (w->entry > m_failure->index)
                w->kill();
        m_workAvailable.notify_all();
    } else if (mayStart()) {
        m_workAvailable.notify_one();
    }
    // The calling thread looks in now and then; it is woken only for the end.
    if (isFinished())
        m_entryEnded.notify_one();
}

} // namespace lv
