// Drives the selection page in headless Chromium like a user: sets the check boxes to exactly the wanted
// offers, clicks a button, and prints what the browser ends up showing as JSON on standard output.
// Usage: node select_in_browser.mjs <page-url> <button: install|cancel> <offer numbers, comma-separated> <screenshot.png>
import { createRequire } from 'node:module';

const require = createRequire(process.env.KELTO_PLAYWRIGHT_DIR + '/');
const { chromium } = require('playwright-core');

const [url, button, wantedList, screenshot] = process.argv.slice(2);
const wanted = new Set(wantedList ? wantedList.split(',') : []);

const browser = await chromium.launch({ executablePath: process.env.KELTO_CHROMIUM, headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ javaScriptEnabled: false });  // the page must work without scripts
  await page.goto(url);
  const boxes = page.locator('input[name="offer"]');
  const preselected = [];
  for (let i = 0; i < await boxes.count(); ++i) {
    const box = boxes.nth(i);
    const value = await box.getAttribute('value');
    if (await box.isChecked()) preselected.push(value);
    await box.setChecked(wanted.has(value));
  }
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  const label = button === 'install' ? 'Install selected' : 'Cancel';
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: label }).click()]);
  console.log(JSON.stringify({ preselected, title: await page.title(), text: await page.locator('body').innerText() }));
} finally {
  await browser.close();
}
