#!/usr/bin/env node
// Builds the embedded asset table from the front end's build output.
//
//   node asset_table.mjs <dist folder> <output folder> [namespace]
//
// The namespace (default "generated", inside tolvek::config) lets a test link a table of its own
// beside the program's.
//
// Writes into the output folder:
//   asset_blobs.bin    every body, brotli-compressed (22-bit window), one after the other
//   asset_blobs.S      an assembler file that links asset_blobs.bin into the program with .incbin
//   asset_table.cpp    the perfect-hash tables (keys, offsets, sizes, displacement pairs) and the
//                      script hashes of the security policy
//
// The keyed hash and the slot formula must stay identical to src/config/asset_hash.hpp.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const MASK64 = (1n << 64n) - 1n;
const KEYS_PER_PAIR = 5;

function mix64(value) {
  let h = value & MASK64;
  h ^= h >> 30n;
  h = (h * 0xbf58476d1ce4e5b9n) & MASK64;
  h ^= h >> 27n;
  h = (h * 0x94d049bb133111ebn) & MASK64;
  h ^= h >> 31n;
  return h;
}

// FNV-1a over the bytes, started from the key, then finalised with the splitmix64 mixer.
export function keyedHash(bytes, key) {
  let h = (0xcbf29ce484222325n ^ key) & MASK64;
  for (const byte of bytes) {
    h ^= BigInt(byte);
    h = (h * 0x100000001b3n) & MASK64;
  }
  return mix64(h ^ key);
}

function hashParts(bytes, key, pairCount, slotCount) {
  const h = keyedHash(bytes, key);
  return {
    pair: Number((h >> 32n) % BigInt(pairCount)),
    f1: h & 0xffffffffn,
    f2: mix64(h + 0x9e3779b97f4a7c15n) & 0xffffffffn,
    slots: BigInt(slotCount),
  };
}

function slotOf(parts, d1, d2) {
  return Number(((d2 + parts.f1 * d1 + parts.f2) & MASK64) % parts.slots);
}

// One displacement pair for every five keys; every key gets a slot of its own. Returns null when no
// pairs exist for this hash key (the caller then tries another key).
function buildMap(keys, hashKey) {
  const slotCount = keys.length;
  const pairCount = Math.max(1, Math.ceil(keys.length / KEYS_PER_PAIR));
  if (slotCount === 0) return { pairs: [[0, 0]], order: [] };
  const buckets = Array.from({ length: pairCount }, () => []);
  const parts = keys.map((k) => hashParts(Buffer.from(k, "utf8"), hashKey, pairCount, slotCount));
  parts.forEach((p, index) => buckets[p.pair].push(index));
  const bucketOrder = buckets.map((_, i) => i).sort((a, b) => buckets[b].length - buckets[a].length);
  const pairs = Array.from({ length: pairCount }, () => [0, 0]);
  const order = new Array(slotCount).fill(-1);
  const limit = Math.max(slotCount, 64);
  for (const b of bucketOrder) {
    const members = buckets[b];
    if (members.length === 0) continue;
    let placed = false;
    search: for (let d1 = 0; d1 < limit; ++d1) {
      for (let d2 = 0; d2 < limit; ++d2) {
        const slots = members.map((m) => slotOf(parts[m], BigInt(d1), BigInt(d2)));
        if (new Set(slots).size !== slots.length || slots.some((s) => order[s] !== -1)) continue;
        slots.forEach((s, i) => (order[s] = members[i]));
        pairs[b] = [d1, d2];
        placed = true;
        break search;
      }
    }
    if (!placed) return null;
  }
  return { pairs, order };
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile()) out.push(full);
    }
  };
  walk(root);
  return out.sort();
}

const sha256Source = (bytes) => `'sha256-${crypto.createHash("sha256").update(bytes).digest("base64")}'`;

// Inline scripts of a page (no src attribute) need a hash of their own in the page's policy.
function inlineScriptHashes(html) {
  const hashes = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script>/gi;
  for (const match of html.matchAll(pattern)) {
    if (/\bsrc\s*=/i.test(match[1]) || match[2].length === 0) continue;
    hashes.push(sha256Source(Buffer.from(match[2], "utf8")));
  }
  return [...new Set(hashes)].sort();
}

const cppString = (text) => {
  let out = '"';
  for (const byte of Buffer.from(text, "utf8")) {
    if (byte === 0x22 || byte === 0x5c) out += "\\" + String.fromCharCode(byte);
    else if (byte >= 0x20 && byte < 0x7f && byte !== 0x3f) out += String.fromCharCode(byte);
    else out += "\\" + byte.toString(8).padStart(3, "0");
  }
  return out + '"';
};

function main() {
  const [distArg, outArg, nsArg] = process.argv.slice(2);
  const ns = nsArg ?? "generated";
  if (!/^[a-z_][a-z0-9_]*$/.test(ns)) {
    console.error(`asset_table: bad namespace ${ns}`);
    process.exit(2);
  }
  const blobSymbol = ns === "generated" ? "tolvek_asset_blobs" : `tolvek_asset_blobs_${ns}`;
  if (!distArg || !outArg) {
    console.error("usage: asset_table.mjs <dist folder> <output folder>");
    process.exit(2);
  }
  const dist = path.resolve(distArg);
  const outDir = path.resolve(outArg);
  fs.mkdirSync(outDir, { recursive: true });

  const files = listFiles(dist).map((full) => ({
    key: "/" + path.relative(dist, full).split(path.sep).join("/"),
    body: fs.readFileSync(full),
  }));
  const keys = files.map((f) => f.key);

  const scriptHashes = [
    ...new Set(files.filter((f) => f.key.endsWith(".js") || f.key.endsWith(".mjs")).map((f) => sha256Source(f.body))),
  ].sort();
  const pages = files
    .filter((f) => f.key.endsWith(".html"))
    .map((f) => ({ key: f.key, hashes: inlineScriptHashes(f.body.toString("utf8")) }));

  // One hash key for both maps: try seeds until both maps place every key.
  let hashKey;
  let assetMap;
  let pageMap;
  for (let attempt = 1n; attempt < 10000n; ++attempt) {
    const candidate = mix64(attempt * 0x9e3779b97f4a7c15n);
    assetMap = buildMap(keys, candidate);
    pageMap = assetMap && buildMap(pages.map((p) => p.key), candidate);
    if (assetMap && pageMap) {
      hashKey = candidate;
      break;
    }
  }
  if (hashKey === undefined) {
    console.error("asset_table: no perfect hash found");
    process.exit(1);
  }

  const chunks = [];
  let offset = 0;
  const stored = files.map((f) => {
    const compressed = zlib.brotliCompressSync(f.body, {
      params: {
        [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
        [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
        [zlib.constants.BROTLI_PARAM_SIZE_HINT]: f.body.length,
      },
    });
    const entry = { offset, size: compressed.length };
    chunks.push(compressed);
    offset += compressed.length;
    return entry;
  });
  const blobPath = path.join(outDir, "asset_blobs.bin");
  fs.writeFileSync(blobPath, Buffer.concat(chunks));

  const asm = [
    "// Generated by tools/asset_table.mjs: the compressed bodies of the embedded front end.",
    '  .section .rodata.tolvek_assets,"a",@progbits',
    "  .balign 16",
    `  .globl ${blobSymbol}`,
    `  .type ${blobSymbol}, @object`,
    `${blobSymbol}:`,
    `  .incbin ${JSON.stringify(blobPath)}`,
    "  .byte 0",
    `  .size ${blobSymbol}, . - ${blobSymbol}`,
    '  .section .note.GNU-stack,"",@progbits',
    "",
  ].join("\n");
  fs.writeFileSync(path.join(outDir, "asset_blobs.S"), asm);

  const assetEntries = assetMap.order.map((index) => {
    const f = files[index];
    return `    {${cppString(f.key)}, ${stored[index].offset}u, ${stored[index].size}u},`;
  });
  const pageEntries = pageMap.order.map((index) => {
    const p = pages[index];
    return `    {${cppString(p.key)}, ${index}u},`;
  });
  const pageLists = pages.map(
    (p, index) =>
      `const std::string_view page_hashes_${index}[] = {${p.hashes.map((h) => cppString(h)).join(", ")}${p.hashes.length ? "" : "{}"}};\n` +
      `constexpr std::size_t page_hashes_${index}_count = ${p.hashes.length};`,
  );
  const pairList = (pairs) => pairs.map(([a, b]) => `{${a}u, ${b}u}`).join(", ");

  const cpp = `// Generated by tools/asset_table.mjs from the front end's build output. Do not edit.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "config/asset_table.hpp"

extern "C" const unsigned char ${blobSymbol}[];

namespace tolvek::config::${ns} {
namespace {

const AssetEntry asset_entries[] = {
${assetEntries.join("\n")}
    {"", 0u, 0u},
};
const DisplacementPair asset_pairs[] = {${pairList(assetMap.pairs)}};

const std::string_view global_hashes[] = {
${scriptHashes.map((h) => "    " + cppString(h) + ",").join("\n")}
    {},
};

${pageLists.join("\n")}

struct PageSlot {
  std::string_view key;
  std::size_t list;
};
const PageSlot page_slots[] = {
${pageEntries.join("\n")}
    {"", 0u},
};
const DisplacementPair page_pairs[] = {${pairList(pageMap.pairs)}};

const std::span<const std::string_view> page_lists[] = {
${pages.map((_, i) => `    {page_hashes_${i}, page_hashes_${i}_count},`).join("\n")}
    {},
};

PageHashes page_hash_entry(std::size_t slot) {
  return {page_slots[slot].key, page_lists[page_slots[slot].list]};
}

}  // namespace

EmbeddedAssets embedded() {
  EmbeddedAssets out;
  out.entries = {asset_entries, ${keys.length}};
  out.displacements = {asset_pairs, ${assetMap.pairs.length}};
  out.global_hashes = {global_hashes, ${scriptHashes.length}};
  out.hash_key = ${hashKey}ull;
  out.blobs = ${blobSymbol};
  out.page_count = ${pages.length};
  out.page_displacements = {page_pairs, ${pageMap.pairs.length}};
  out.page_entry = &page_hash_entry;
  return out;
}

}  // namespace tolvek::config::${ns}
`;
  fs.writeFileSync(path.join(outDir, "asset_table.cpp"), cpp);
}

main();
