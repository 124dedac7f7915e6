// Drives the operators' console in headless Chromium, scripts off, with the login session the test made: visits
// pages, presses buttons, and prints what the browser shows of each step as JSON on standard output.
// Usage: node console_in_browser.mjs <plan.json>
//   plan: {"base": URL, "cookies": [{name, value}], "steps": [{"goto": PATH} | {"press": BUTTON, "row": TEXT}]}
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(process.env.KELTO_PLAYWRIGHT_DIR + '/');
const { chromium } = require('playwright-core');

const plan = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const browser = await chromium.launch({ executablePath: process.env.KELTO_CHROMIUM, headless: true, args: ['--no-sandbox'] });
try {
  const context = await browser.newContext({ javaScriptEnabled: false });
  await context.addCookies(plan.cookies.map(c => ({ name: c.name, value: c.value, url: plan.base })));
  const page = await context.newPage();
  const shown = [];
  for (const step of plan.steps) {
    let status;
    if (step.goto) {
      status = (await page.goto(plan.base + step.goto)).status();
    } else {
      const row = page.locator('tr', { hasText: step.row });
      const [response] = await Promise.all([page.waitForNavigation(),
                                            row.getByRole('button', { name: step.press }).first().click()]);
      status = response.status();
    }
    shown.push({
      status,
      title: await page.title(),
      text: await page.locator('body').innerText(),
      images: await page.locator('img').count(),
      boldInTables: await page.locator('td b').count(),
      forms: await page.locator('form[method="post"]:not(.signout)').count(),
    });
  }
  console.log(JSON.stringify(shown));
} finally {
  await browser.close();
}
