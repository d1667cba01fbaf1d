// sharp peer of a batch of several goals: each photo read once and made into the outputs of
// the goals "Marketplace Standard" (1600 px wide JPG q90), "Square Listing" (JPG q90 on a
// white 1600 px square) and "WebP Optimized" (1600 px wide WebP q82, effort 6) through
// sharp's clone(), as a sharp user writes several outputs from one input. A pool of JOBS
// photos (default: every core) runs at once; each pipeline uses one libvips thread
// (sharp.concurrency(1)); run it with UV_THREADPOOL_SIZE at least 3 x JOBS, so that the
// three outputs of each photo run side by side. Each output goes into OUTDIR/<goal>/.
// MODE=raw decodes each photo once into its pixels and makes the three outputs from them
// instead (clones of a file each decode it again, scaled on load as their size allows).
// usage: UV_THREADPOOL_SIZE=N JOBS=N node sharp_goals.mjs OUTDIR FILE...
// env:   JOBS, MODE (clone or raw)
import sharp from 'sharp';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

const [outdir, ...files] = process.argv.slice(2);
const jobs = Number(process.env.JOBS ?? os.cpus().length);
const mode = process.env.MODE ?? 'clone';
sharp.concurrency(1);
sharp.cache(false);

const white = { r: 255, g: 255, b: 255 };
const jpeg = { quality: 90, progressive: true, optimiseCoding: true, mozjpeg: false,
               chromaSubsampling: '4:2:0' };
const goals = [
  { folder: 'Marketplace Standard', ext: 'jpg',
    make: (p) => p.resize({ width: 1600, withoutEnlargement: true, kernel: 'lanczos3' })
                  .flatten({ background: white }).jpeg(jpeg) },
  { folder: 'Square Listing', ext: 'jpg',
    make: (p) => p.resize({ width: 1600, height: 1600, fit: 'contain', background: white,
                            withoutEnlargement: true, kernel: 'lanczos3' })
                  .flatten({ background: white }).jpeg(jpeg) },
  { folder: 'WebP Optimized', ext: 'webp',
    make: (p) => p.resize({ width: 1600, withoutEnlargement: true, kernel: 'lanczos3' })
                  .webp({ quality: 82, effort: 6 }) },
];

async function source(file) {
  if (mode === 'raw') {
    const { data, info } = await sharp(file).rotate().raw().toBuffer({ resolveWithObject: true });
    return sharp(data, { raw: { width: info.width, height: info.height, channels: info.channels } });
  }
  return sharp(await readFile(file)).rotate();
}

async function convert(file) {
  const input = await source(file);
  const stem = path.basename(file, path.extname(file));
  await Promise.all(goals.map(async (goal) => {
    const data = await goal.make(input.clone()).toBuffer();
    await writeFile(path.join(outdir, goal.folder, `${stem}_prepared.${goal.ext}`), data);
  }));
}

for (const goal of goals) {
  await mkdir(path.join(outdir, goal.folder), { recursive: true });
}
let next = 0;
async function lane() {
  while (next < files.length) await convert(files[next++]);
}
await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, lane));
