// Logs in to the console through its login form in headless Chromium, with scripts off as the console needs none,
// reads the page it lands on, signs out, and prints what it saw as JSON on standard output.
// Usage: node login_in_browser.mjs <service base URL> <user> <password> <screenshot.png or "">
import { createRequire } from 'node:module';

const require = createRequire(process.env.KELTO_PLAYWRIGHT_DIR + '/');
const { chromium } = require('playwright-core');

const [base, user, password, screenshot] = process.argv.slice(2);

const browser = await chromium.launch({ executablePath: process.env.KELTO_CHROMIUM, headless: true, args: ['--no-sandbox'] });
try {
  const context = await browser.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  const blocked = [];
  page.on('console', (message) => { if (/Content Security Policy/i.test(message.text())) blocked.push(message.text()); });
  await page.goto(base + '/console/');
  const loginUrl = page.url();
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password').fill(password);
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Sign in' }).click()]);
  const signedIn = { url: page.url(), user: await page.locator('#user').innerText(), role: await page.locator('#role').innerText() };
  const cookie = (await context.cookies()).find((c) => c.name === 'kelto_session');
  if (screenshot) await page.screenshot({ path: screenshot, fullPage: true });
  await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Sign out' }).click()]);
  const afterLogout = page.url();
  await page.goto(base + '/console/');
  console.log(JSON.stringify({
    loginUrl, signedIn, afterLogout, afterLogoutVisit: page.url(),
    cookie: cookie && { httpOnly: cookie.httpOnly, sameSite: cookie.sameSite, path: cookie.path },
    cookiesLeft: (await context.cookies()).filter((c) => c.name === 'kelto_session').length,
  }));
} finally {
  await browser.close();
}
