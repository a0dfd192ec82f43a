// Camellia-256 speed: ours against OpenSSL's, over one chunk of the file
// layer (1,600,000 bytes) and over a buffer that stays in the L1 cache; and
// each of our paths (the second argument: 1 GFNI, 2 AES-NI, 3 portable,
// 4 tables) against the others.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/camellia.h"
#include "crypto/camellia_simd.h"
#include "system/System.h"

namespace {

const uint8_t KEY[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba,
                         0x98, 0x76, 0x54, 0x32, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                         0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

std::vector<uint8_t> pattern(int64_t length) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

CamelliaCtx* newContext() {
    sys().trace = xcoutNull;
    return camellia_create(KEY);
}

const char* const PATH_NAMES[] = {"", "gfni", "aesni", "portable", "tables"};

// The context on the path the benchmark's second argument names, or null
// (and the benchmark skipped) when the CPU lacks it.
CamelliaCtx* newContextOn(benchmark::State& state) {
    sys().trace = xcoutNull;
    const CamelliaPath path = static_cast<CamelliaPath>(state.range(1));
    if (!camellia_path_available(path)) {
        state.SkipWithError("this CPU lacks the path");
        return nullptr;
    }
    state.SetLabel(PATH_NAMES[path]);
    return camellia_create_on(KEY, path);
}

// The CBC chain as the file layer runs it: each block waits for the one
// before, so this measures the latency of one block.
void chainOver(benchmark::State& state, CamelliaCtx* ctx) {
    std::vector<uint8_t> buffer = pattern(state.range(0));
    uint8_t chain[16] = {0};
    for (auto _ : state) {
        // The next pass chains on from this one's last block.
        camellia_encrypt_cbc(ctx, chain, buffer.data(), static_cast<int64_t>(buffer.size() / 16));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    camellia_release(ctx);
}

void BM_CamelliaEncryptChained(benchmark::State& state) { chainOver(state, newContext()); }

// The chain on each path.
void BM_CamelliaChainOnPath(benchmark::State& state) {
    CamelliaCtx* ctx = newContextOn(state);
    if (ctx != nullptr) chainOver(state, ctx);
}

// The decryption of independent blocks (as the sweep decrypts both layers)
// on each path: the GFNI and table paths take the byte-sliced vector code.
void decryptBlocksOver(benchmark::State& state, CamelliaCtx* ctx) {
    std::vector<uint8_t> buffer = pattern(state.range(0));
    for (auto _ : state) {
        camellia_decrypt_blocks(ctx, buffer.data(), state.range(0) / 16);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    camellia_release(ctx);
}

void BM_CamelliaDecryptOnPath(benchmark::State& state) {
    CamelliaCtx* ctx = newContextOn(state);
    if (ctx != nullptr) decryptBlocksOver(state, ctx);
}

// The table path's decryption on a CPU without the GFNI vector code (which
// the benchmark stands in for by allowing no vector batch): what the AES-NI
// and portable paths replace there.
void BM_CamelliaDecryptTablesWithoutVector(benchmark::State& state) {
    camelliaSimdMaxBatch = 0;
    decryptBlocksOver(state, camellia_create_on(KEY, CAMELLIA_TABLES));
    camelliaSimdMaxBatch = 64;
}

// Making a context: the key schedule on each path's round function (the
// table path expands its key on the best constant-time one).
void BM_CamelliaCreateOnPath(benchmark::State& state) {
    CamelliaCtx* ctx = newContextOn(state);
    if (ctx == nullptr) return;
    camellia_release(ctx);
    const CamelliaPath path = static_cast<CamelliaPath>(state.range(1));
    for (auto _ : state) {
        ctx = camellia_create_on(KEY, path);
        benchmark::DoNotOptimize(ctx);
        camellia_release(ctx);
    }
}

void BM_CamelliaDecryptPerBlock(benchmark::State& state) {
    CamelliaCtx* ctx = newContext();
    std::vector<uint8_t> buffer = pattern(state.range(0));
    for (auto _ : state) {
        for (size_t offset = 0; offset < buffer.size(); offset += 16) {
            camellia_decrypt(ctx, buffer.data() + offset, buffer.data() + offset);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    camellia_release(ctx);
}

void BM_CamelliaDecryptBlocks(benchmark::State& state) { decryptBlocksOver(state, newContext()); }

// OpenSSL's Camellia-256-CBC through EVP; the chain runs on across
// iterations, as one long file would.
void opensslCbc(benchmark::State& state, int encrypt) {
    std::vector<uint8_t> buffer = pattern(state.range(0));
    std::vector<uint8_t> output(buffer.size() + 16);
    uint8_t iv[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_camellia_256_cbc(), nullptr, KEY, iv, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int length = 0;
        EVP_CipherUpdate(ctx, output.data(), &length, buffer.data(), static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    EVP_CIPHER_CTX_free(ctx);
}

void BM_OpenSslCamelliaCbcEncrypt(benchmark::State& state) { opensslCbc(state, 1); }
void BM_OpenSslCamelliaCbcDecrypt(benchmark::State& state) { opensslCbc(state, 0); }

BENCHMARK(BM_CamelliaEncryptChained)->Arg(16384)->Arg(1600000);
BENCHMARK(BM_OpenSslCamelliaCbcEncrypt)->Arg(16384)->Arg(1600000);
BENCHMARK(BM_CamelliaDecryptPerBlock)->Arg(16384)->Arg(1600000);
BENCHMARK(BM_CamelliaDecryptBlocks)->Arg(16384)->Arg(1600000);
BENCHMARK(BM_OpenSslCamelliaCbcDecrypt)->Arg(16384)->Arg(1600000);
BENCHMARK(BM_CamelliaChainOnPath)->ArgsProduct({{1600000}, {1, 2, 3, 4}});
BENCHMARK(BM_CamelliaDecryptOnPath)->ArgsProduct({{1600000}, {1, 2, 3, 4}});
BENCHMARK(BM_CamelliaDecryptTablesWithoutVector)->Arg(1600000);
BENCHMARK(BM_CamelliaCreateOnPath)->ArgsProduct({{0}, {1, 2, 3, 4}});

}  // namespace

BENCHMARK_MAIN();
