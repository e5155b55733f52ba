# The one build description of both native modules. scripts/sanitize.js
# reads it too (JSON with '#' comments and trailing commas allowed), so a
# source named here is built by both.
{
  "variables": {
    # The compute core: free of script-engine types, shared by both modules.
    "core_sources": [
      "csrc/core/latlong.cc",
      "csrc/core/testlight.cc",
      "csrc/core/prefilter.cc",
      "csrc/core/diffuse.cc",
      "csrc/core/nextlevel.cc",
      "csrc/core/cubemap.cc",
      "csrc/core/sh.cc",
      "csrc/core/irradiance.cc",
      "csrc/core/pool.cc",
      "csrc/core/sizes.cc",
    ],
    # "yes" when OpenEXR 3.1 or newer (Debian: libopenexr-dev) is there to
    # build against, found with pkg-config by scripts/openexr.js (which says
    # "no" when ORBISENE_NO_OPENEXR=1): the Node-API module then reads OpenEXR
    # files; without it the package reads them through three.js's loader.
    "openexr": "<!(node scripts/openexr.js found)",
    # "yes" when libzstd (Debian: libzstd-dev) is there to build against: the
    # Node-API module then writes and reads KTX2 with Zstandard supercompression.
    "zstd": "<!(pkg-config --exists libzstd && echo yes || echo no)",
    # The bake's filtering core.
    "filter_sources": [
      "csrc/filter/bright.cc",
      "csrc/filter/pyramid.cc",
      "csrc/filter/lobe.cc",
      "csrc/filter/evaluate.cc",
      "csrc/filter/cube.cc",
      "csrc/filter/cubes.cc",
      "csrc/filter/harmonics.cc",
      "csrc/filter/patches.cc",
    ],
    # Readers and writers of the file formats' pixels. Not linked with zlib:
    # deflate resolves to the zlib of Node itself (its header comes with
    # Node's), so PNG bytes are those of node:zlib.
    "formats_sources": [
      "csrc/formats/hdr.cc",
      "csrc/formats/png.cc",
      "csrc/formats/resample.cc",
      "csrc/formats/rgbd.cc",
      "csrc/formats/texels.cc",
      "csrc/formats/tonemap.cc",
    ],
  },
  "target_defaults": {
    "cflags_cc!": ["-std=gnu++17"],
    # Results must be bit for bit those of the written order of operations:
    # no contraction into fused multiply-adds, no reassociation.
    "cflags_cc": ["-std=c++17", "-O3", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra", "-Wno-psabi"],
    "xcode_settings": {
      "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
      "OTHER_CPLUSPLUSFLAGS": ["-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra"],
    },
    "conditions": [
      ["OS=='linux'", {"libraries": ["-lpthread"]}],
    ],
  },
  "targets": [
    {
      # The raw module: the six functions of the V8 binding.
      "target_name": "orbisene",
      "sources": ["csrc/raw/main.cc", "<@(core_sources)"],
    },
    {
      # The Node-API module: the kernels as quiet calls, the bake's filter,
      # the BRDF table and the file formats.
      "target_name": "orbisene_napi",
      "sources": [
        "csrc/napi/module.cc",
        "csrc/napi/job.cc",
        "csrc/napi/filter.cc",
        "csrc/napi/signals.cc",
        "csrc/napi/formats.cc",
        "csrc/napi/exr.cc",
        "csrc/formats/exr.cc",
        "csrc/formats/exr_chunks.cc",
        "csrc/core/mapops.cc",
        "csrc/core/pages.cc",
        "<@(filter_sources)",
        "<@(formats_sources)",
        "<@(core_sources)",
        "csrc/core/brdf.cc",
      ],
      "include_dirs": ["<!(node -p \"require('node-addon-api').include_dir\")"],
      "defines": ["NAPI_VERSION=8", "NAPI_CPP_EXCEPTIONS"],
      "cflags!": ["-fno-exceptions"],
      "cflags_cc!": ["-fno-exceptions"],
      "cflags_cc": ["-fexceptions"],
      "xcode_settings": {"GCC_ENABLE_CPP_EXCEPTIONS": "YES"},
      "conditions": [
        # Node unloads a Worker's addons when the Worker ends, but the pool's
        # threads run this module's code for the whole process.
        ["OS=='linux'", {"ldflags": ["-Wl,-z,nodelete"]}],
        # Without it the reader's files build as a stub that refuses.
        ["openexr=='yes'", {
          "defines": ["ORBISENE_HAVE_OPENEXR=1"],
          "cflags_cc": ["<!@(node scripts/openexr.js cflags)"],
          "libraries": ["<!@(node scripts/openexr.js libs)"],
        }],
        ["zstd=='yes'", {
          "sources": ["csrc/formats/zstandard.cc", "csrc/napi/zstd.cc"],
          "defines": ["ORBISENE_ZSTD"],
          "cflags_cc": ["<!@(pkg-config --cflags libzstd)"],
          "libraries": ["<!@(pkg-config --libs libzstd)"],
        }],
      ],
    },
  ],
}
