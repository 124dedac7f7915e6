// The operator's side of a run: signs in to the console through its login form in headless Chromium, saves a
// screenshot of the overview, the first machine and the catalogue, and prints what each page showed as JSON.
// Usage: node console_screens.mjs <service base URL> <user> <folder for the screenshots>; the password is the first
// line of standard input, so it never shows in a process list.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(process.env.KELTO_PLAYWRIGHT_DIR + '/');
const { chromium } = require('playwright-core');

const [base, user, folder] = process.argv.slice(2);
const password = readFileSync(0, 'utf8').split('\n')[0];

const browser = await chromium.launch({ executablePath: process.env.KELTO_CHROMIUM, headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ javaScriptEnabled: false, viewport: { width: 1400, height: 900 } });
  await page.goto(base + '/console/');
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Sign in' }).click()]);
  const shown = [];
  const save = async (name) => {
    const path = `${folder}/console-${name}.png`;
    await page.screenshot({ path, fullPage: true });
    shown.push({ name, path, title: await page.title(), text: await page.locator('body').innerText() });
  };
  await save('overview');
  await page.goto(base + '/console/machines');
  await Promise.all([page.waitForNavigation(), page.locator('table a[href^="/console/machines/"]').first().click()]);
  await save('machine');
  await page.goto(base + '/console/catalogue');
  await save('catalogue');
  console.log(JSON.stringify(shown));
} finally {
  await browser.close();
}
