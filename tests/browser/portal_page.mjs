// Opens the portal's page at a phone's viewport in headless chromium, uploads two files through
// the page's own control, waits for them to be listed, downloads one and compares its bytes, then
// sends a file under a name the computer refuses and checks what the page shows for it.
// Usage: node portal_page.mjs <portal address> <chromium path>
import { chromium } from "playwright-core";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [address, executablePath] = process.argv.slice(2);
const work = mkdtempSync(join(tmpdir(), "kestrune-browser-"));
const files = [
  { name: "report.txt", bytes: Buffer.from("plain ascii line\n".repeat(200)) },
  { name: "Grüße aus Zürich – 写真 😀.bin", bytes: Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 31) % 251)) },
];

function fail(message) {
  console.error(`browser check failed: ${message}`);
  process.exitCode = 1;
}

// Where the check is, so a run stopped from outside shows which step it was waiting in.
function step(what) {
  console.log(`browser check: ${what}`);
}

// No time-outs of its own: on a busy machine each step may take many times as long as alone, and
// the test's one bound is the time-out ctest gives it.
step("starting chromium");
const browser = await chromium.launch({ executablePath, args: ["--no-sandbox", "--disable-gpu"], timeout: 0 });
try {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, acceptDownloads: true });
  context.setDefaultTimeout(0);
  const page = await context.newPage();
  step("opening the page");
  await page.goto(address);
  step("uploading two files");
  await page.locator("input[type=file]").setInputFiles(
    files.map((file) => ({ name: file.name, mimeType: "application/octet-stream", buffer: file.bytes })));
  // The page loads itself again once both uploads were answered.
  for (const file of files)
    await page.getByRole("link", { name: file.name, exact: true }).waitFor();

  step("downloading one");
  const wanted = files[1];
  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.getByRole("link", { name: wanted.name, exact: true }).click(),
  ]);
  if (download.suggestedFilename() !== wanted.name)
    fail(`download offered as "${download.suggestedFilename()}"`);
  const saved = join(work, "downloaded");
  await download.saveAs(saved);
  if (!readFileSync(saved).equals(wanted.bytes))
    fail("downloaded bytes differ from the uploaded ones");

  // A right-to-left override in the name: refused. The error shows, and the bar, which counted
  // the bytes sent, does not stand full under it as if the file had arrived.
  step("sending a refused name");
  await page.locator("input[type=file]").setInputFiles([
    { name: "\u202Etxt.exe", mimeType: "application/octet-stream", buffer: Buffer.alloc(200000, 7) }]);
  await page.locator("#status.bad").waitFor();
  if (await page.locator("#progress").isVisible())
    fail("the progress bar stays under the refused upload");
  const said = await page.locator("#status").textContent();
  // The name in its own direction (the override stays inside it), then our own words.
  if (!said.includes("\u2068\u202Etxt.exe\u2069: ") || /\b(400|Invalid filename)\b/.test(said))
    fail(`the refusal reads "${said}"`);
  if (!(await page.locator("input[type=file]").isEnabled()))
    fail("the file control stays disabled after the refusal");
  // For a person to look at, like the views' renders: the page after the refusal, light and dark.
  if (process.env.KESTRUNE_RENDER_DIR) {
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      await page.screenshot({ path: join(process.env.KESTRUNE_RENDER_DIR, `wifi-page-refused-${colorScheme}.png`),
                              fullPage: true });
    }
  }
} catch (error) {
  fail(error.message);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
