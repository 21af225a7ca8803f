// Thumbnails of 100 revisions of a 2,000 x 1,500 JPEG through the archive
// object manager: made (each revision rebuilt from the archive, decoded,
// scaled to fit 128 x 128, encoded as JPEG and appended to the thumbnail
// cache), then cached (each found in the cache file, newest record first).
// Reported per thumbnail.
//
// The archive is made in a fresh folder under QSCM_BENCH_DIR (default
// /tmp/qscm_thumbnail_bench) with the archive's own writers: every revision
// is a photograph-like image of its own, stored as the manager stores it
// (a delta, or a whole copy when the delta would exceed three quarters of
// its base).
#include "../tests/archive/ArchiveBuilder.h"
#include "KRLogSink.h"
#include "KRStringList.h"
#include "SCMArchiveObjMgr.h"
#include "VKThumbnail.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRevisions = 100;
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;
const char* const kArchiveDirectory = "/photos/data";
const char* const kName = "photo.jpg";

std::string Dir()
{
    const char* d = std::getenv("QSCM_BENCH_DIR");
    return d != nullptr && *d != '\0' ? d : "/tmp/qscm_thumbnail_bench";
}

// A JPEG of its own for each revision: smooth gradients with shapes and
// fine noise, at quality 85, as a camera picture would be stored.
std::string Photo(int index)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    uint32_t noise = 12345u + static_cast<uint32_t>(index);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 15);
            line[x] = qRgb((x / 8 + index * 3 + n) & 255, (y / 6 + n) & 255, ((x + y) / 14 + index + n) & 255);
        }
    }
    QPainter painter(&image);
    painter.setBrush(QColor((index * 37) & 255, 90, 160));
    painter.drawEllipse(200 + index * 10, 300, 700, 500);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

struct Archive
{
    std::string root;
    std::vector<std::string> versions;

    Archive() : root(Dir() + "/mainline")
    {
        std::system(("rm -rf '" + root + "' && mkdir -p '" + root + "/photos/data'").c_str());
        archive_build::CArchiveBuilder builder(root + "/photos/data/", kName, 1, 6, root + "/build/");
        for (int i = 0; i < kRevisions; ++i) {
            bool whole = false;
            if (builder.SaveChoosing(Photo(i), whole) != 0)
                std::abort();
            versions.push_back(builder.Last());
        }
    }
    std::string CachePath() const { return root + "/photos/data/thumb/" + kName + ".thumb"; }
};

Archive& TheArchive()
{
    static Archive archive;
    return archive;
}

CKRString S(const std::string& text)
{
    return CKRString(CKRString::kConstructUTF8, text.data(), static_cast<unsigned int>(text.size()));
}

void GetAll(benchmark::State& state, CSCMArchiveObjMgr& mgr, const Archive& archive)
{
    for (const std::string& version : archive.versions) {
        CVKThumbnail thumbnail;
        if (mgr.getFileThumbnail(S(kArchiveDirectory), S(kName), S(version), thumbnail, 128, 128, 70, true) != 0) {
            state.SkipWithError("thumbnail failed");
            return;
        }
        benchmark::DoNotOptimize(thumbnail.GetThumbDataLength());
    }
}

void BM_ThumbnailsMade(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    Archive& archive = TheArchive();
    CSCMArchiveObjMgr mgr(S(archive.root), S(""), false, false);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(archive.CachePath().c_str());
        state.ResumeTiming();
        GetAll(state, mgr, archive);
    }
    state.counters["per_thumbnail"] =
        benchmark::Counter(kRevisions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThumbnailsMade)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ThumbnailsCached(benchmark::State& state)
{
    SetLogSink([](const KRLogRecord&) {});
    Archive& archive = TheArchive();
    CSCMArchiveObjMgr mgr(S(archive.root), S(""), false, false);
    GetAll(state, mgr, archive);  // fills the cache
    for (auto _ : state)
        GetAll(state, mgr, archive);
    state.counters["per_thumbnail"] =
        benchmark::Counter(kRevisions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ThumbnailsCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
