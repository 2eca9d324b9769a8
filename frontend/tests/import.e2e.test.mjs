// The Import view in a real browser against the real server (see harness.mjs): a bank file dropped
// or chosen, previewed and stored; files that are not statements; a large file's progress, its
// cancelling and its preview's first slice; the Downloads queue imported with one click.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, test } from 'node:test';
import { call, corpus, expectFocus, page, server, shots, url, useApp } from './harness.mjs';

useApp();

const statement = path.join(corpus, 'csv', 'beangulp__statement.csv'); // Chase, 6 rows
const checking = path.join(corpus, 'ofx', 'ofxparse__checking.ofx'); // 3 rows
const noCorpus = !existsSync(corpus) && 'no bank-file corpus';

const results = () => page.locator('[data-figure="import-results"] li');
const note = () => page.locator('[data-figure="import-note"]');

/** Drops files on the drop zone the way a file manager does, with a DataTransfer built in the page. */
async function drop(files) {
  const zone = page.locator('[data-figure="import-drop"]');
  const transfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([f.text], f.name));
    return dt;
  }, files);
  await zone.dispatchEvent('dragenter', { dataTransfer: transfer });
  await page.locator('.import-drop-active').waitFor();
  await zone.dispatchEvent('dragover', { dataTransfer: transfer });
  await zone.dispatchEvent('drop', { dataTransfer: transfer });
  assert.equal(await page.locator('.import-drop-active').count(), 0, 'the highlight goes once the file is dropped');
}

async function transactionsIn(accountName) {
  const account = (await call('GET', '/api/accounts')).find((a) => a.name === accountName);
  return call('GET', `/api/transactions?account_id=${account.id}&per_page=100`);
}

describe('the Import view', () => {
  test(
    'a dropped statement is previewed and stored into a new account; a chosen one goes to the same account',
    { skip: noCorpus },
    async () => {
      await page.goto(url('/#/import'));
      await drop([{ name: 'beangulp__statement.csv', text: await readFile(statement, 'utf8') }]);

      const preview = page.getByRole('region', { name: 'Preview of beangulp__statement.csv' });
      const summary = preview.locator('[data-figure="import-summary"]');
      await summary.waitFor({ timeout: 30000 });
      assert.match(await summary.textContent(), /^Chase: 6 transactions found, dated [A-Z][a-z]{2} \d{1,2}, \d{4} to /);
      assert.match(
        await preview.locator('[data-figure="import-totals"]').textContent(),
        /^Money out: \$[\d,]+\.\d\d in \d transactions?\./,
      );
      assert.equal(
        await preview.getByRole('table', { name: 'Transactions in the file' }).locator('tbody tr').count(),
        6,
      );
      await expectFocus('Preview of beangulp__statement.csv');

      // No account yet: a new one, named for the bank until the person names it.
      assert.equal(await preview.getByLabel('Into the account').inputValue(), 'new');
      assert.equal(await preview.getByLabel("New account's name").inputValue(), 'Chase');
      await preview.getByLabel("New account's name").fill('Chase checking');
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.screenshot({ path: path.join(shots, `import-preview-${scheme}.png`) });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `page is ${overflow}px wider than the window (${scheme})`);
      }
      await page.emulateMedia({ colorScheme: 'light' });
      await preview.getByRole('button', { name: 'Import 6 transactions' }).click();
      await results()
        .first()
        .filter({ hasText: 'beangulp__statement.csv: 6 new transactions added to Chase checking.' })
        .waitFor();
      assert.equal(await preview.count(), 0);
      await expectFocus(/^beangulp__statement\.csv: 6 new/);

      // Chosen through the button's file input: the account used last is offered first.
      await page.getByLabel('Bank file to read').setInputFiles(checking);
      const second = page.getByRole('region', { name: 'Preview of ofxparse__checking.ofx' });
      await second.getByRole('button', { name: 'Import 3 transactions' }).waitFor({ timeout: 30000 });
      const chosen = await second.getByLabel('Into the account').evaluate((s) => s.selectedOptions[0].textContent);
      assert.equal(chosen, 'Chase checking');
      await second.getByRole('button', { name: 'Import 3 transactions' }).click();
      await results()
        .first()
        .filter({ hasText: 'ofxparse__checking.ofx: 3 new transactions added to Chase checking.' })
        .waitFor();
      assert.equal((await transactionsIn('Chase checking')).length, 9);
    },
  );

  test('files that are not statements are named as such and nothing is sent or stored', async () => {
    await page.goto(url('/#/import'));
    await drop([{ name: 'holiday.png', text: 'not a statement' }]);
    await note().filter({ hasText: 'holiday.png is not a bank file Tillhaven can read.' }).waitFor();
    await drop([{ name: 'notes.csv', text: 'hello\nthis is a shopping list\n' }]);
    await note()
      .filter({ hasText: 'No transactions found in notes.csv: it does not look like a bank statement' })
      .waitFor();
    await drop([{ name: 'empty.qif', text: '' }]);
    await note().filter({ hasText: 'empty.qif is empty.' }).waitFor();
    assert.equal(await page.getByRole('form', { name: 'Import into an account' }).count(), 0);
  });

  test('a 10,000-row file: its reading can be cancelled, and its preview shows a first slice with more on request', async () => {
    const lines = ['Date,Description,Amount'];
    for (let i = 0; i < 10000; i++)
      lines.push(
        `2025-${String((i % 12) + 1).padStart(2, '0')}-${String((i % 28) + 1).padStart(2, '0')},Store purchase ${i},-${(i % 500) + 1}.25`,
      );
    const big = { name: 'big.csv', mimeType: 'text/csv', buffer: Buffer.from(lines.join('\n')) };
    await page.goto(url('/#/import'));

    // The server is paused (the system still takes the upload in), so the reading is seen and
    // cancelled while it runs.
    server.kill('SIGSTOP');
    try {
      await page.getByLabel('Bank file to read').setInputFiles(big);
      const progress = page.locator('[data-figure="import-progress"]');
      await progress.waitFor();
      assert.match(
        await progress.textContent(),
        /^(Sending big\.csv: [\d.]+ (B|KB|MB) of [\d.]+ (KB|MB) \(\d+%\)|Reading 10,000 rows…)$/,
      );
      await progress.filter({ hasText: 'Reading 10,000 rows…' }).waitFor();
      await page.getByRole('button', { name: 'Cancel' }).click();
      await note().filter({ hasText: 'Reading big.csv was cancelled; nothing was stored.' }).waitFor();
      await expectFocus('Choose a file');
      assert.equal(await progress.count(), 0);
    } finally {
      server.kill('SIGCONT');
    }

    await page.getByLabel('Bank file to read').setInputFiles(big);
    const preview = page.getByRole('region', { name: 'Preview of big.csv' });
    await preview
      .locator('[data-figure="import-summary"]')
      .filter({ hasText: '10,000 transactions found' })
      .waitFor({ timeout: 60000 });
    const rows = preview.locator('tbody tr');
    assert.equal(await rows.count(), 100);
    await preview.getByText('Showing 100 of 10,000 transactions; all of them are imported.').waitFor();
    await preview.getByRole('button', { name: 'Show 500 more' }).click();
    assert.equal(await rows.count(), 600);
    await preview.getByRole('button', { name: 'Import 10,000 transactions' }).waitFor();
    await preview.getByRole('button', { name: 'Discard' }).click();
    await note().filter({ hasText: 'big.csv was not imported.' }).waitFor();
    await expectFocus('Choose a file');
  });

  test('files queued from Downloads are kept across views and import with one click', { skip: noCorpus }, async () => {
    const again = await readFile(statement, 'utf8');
    await call('POST', '/api/auto-import/queue', { filename: 'statement-again.csv', content: again, path: '' });
    await call('POST', '/api/auto-import/queue', {
      filename: 'checking-again.ofx',
      content: await readFile(checking, 'utf8'),
      path: '',
    });
    await call('POST', '/api/auto-import/queue', { filename: 'shopping.csv', content: 'milk\neggs\n', path: '' });

    await page.goto(url('/#/import'));
    const downloads = page.getByRole('region', { name: 'Found in Downloads' });
    await downloads.getByRole('button', { name: 'Import shopping.csv' }).waitFor();
    // Taken off the server, so leaving the view must not lose them.
    assert.equal(await call('GET', '/api/auto-import/pending'), undefined);
    await page.goto(url('/#/'));
    await page.goto(url('/#/import'));
    assert.equal(await downloads.locator('li').count(), 3);

    // One click: read and stored into the account its bank names (Chase checking), all duplicates.
    await downloads.getByRole('button', { name: 'Import statement-again.csv' }).click();
    await results()
      .first()
      .filter({ hasText: 'statement-again.csv: nothing new; all 6 transactions were already in Chase checking.' })
      .waitFor({ timeout: 30000 });
    assert.equal(await downloads.getByText('statement-again.csv').count(), 0);

    // Not a statement: said beside it, and dismissed.
    await downloads.getByRole('button', { name: 'Import shopping.csv' }).click();
    await downloads.getByText('No transactions found in shopping.csv').waitFor();
    await downloads.getByRole('button', { name: 'Dismiss shopping.csv' }).click();

    // Review first: the full preview, the queued file leaving the list once stored.
    await downloads.getByRole('button', { name: 'Review first: checking-again.ofx' }).click();
    const preview = page.getByRole('region', { name: 'Preview of checking-again.ofx' });
    await preview.getByRole('button', { name: 'Import 3 transactions' }).click();
    await results()
      .first()
      .filter({ hasText: 'checking-again.ofx: nothing new; all 3 transactions were already in Chase checking.' })
      .waitFor({ timeout: 30000 });
    await downloads.waitFor({ state: 'detached' });
    assert.equal((await transactionsIn('Chase checking')).length, 9);
    await page.screenshot({ path: path.join(shots, 'import-results.png') });
  });
});
