import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { describeApp, screenshot, useApp } from './harness';

interface Backup {
  filename: string;
  note: string;
}

describeApp('backups', () => {
  const app = useApp();

  it('creates a backup with a note and lists it', async () => {
    const { page } = app;
    await page.goto('/backups');
    await page.getByRole('heading', { level: 1, name: 'Backups' }).waitFor();
    // The list arrives after the heading: wait for its empty state before looking at it.
    await page.getByText('No backups yet.').waitFor();
    expect(await page.getByText('No backups yet.').isVisible()).toBe(true);

    await page.getByLabel('Note (optional)').fill('Before the big week');
    await page.getByRole('button', { name: 'Create backup' }).click();
    await page.getByText(/^Backup manual_\d{8}_\d{6}\.db created/).waitFor();

    const rows = page.locator('table.backups tbody tr');
    await rows.first().waitFor();
    expect(await rows.count()).toBe(1);
    const cells = await rows.first().locator('td').allTextContents();
    expect(cells[1]).toMatch(/^manual_\d{8}_\d{6}\.db$/);
    expect(cells[2]).toBe('Manual');
    expect(cells[3]).toBe('Before the big week');
    expect(cells[4]).toMatch(/^\d+(\.\d)? (B|KB|MB)$/);
  });

  it('downloads a backup under its own name', async () => {
    const { page } = app;
    const [backup] = await app.api<Backup[]>('GET', '/api/backups');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: `Download ${backup.filename}` }).click(),
    ]);
    expect(download.suggestedFilename()).toBe(backup.filename);
  });

  it('restores only after the exact phrase, and lists the automatic backup taken first', async () => {
    const { page } = app;
    // Something to lose: an account made after the backup disappears with the restore.
    await app.api('POST', '/api/lookups/accounts', { name: 'Made after the backup' });
    const [backup] = await app.api<Backup[]>('GET', '/api/backups');

    await page.getByRole('button', { name: `Restore ${backup.filename}` }).click();
    const dialog = page.getByRole('dialog', { name: `Restore ${backup.filename}` });
    const confirm = dialog.getByRole('button', { name: 'Restore' });
    const input = dialog.getByLabel('to confirm');
    await input.fill(`restore ${backup.filename}`);
    expect(await confirm.isDisabled()).toBe(true);
    await input.fill(`RESTORE ${backup.filename}`);
    await screenshot(page, 'backups-restore-confirm');
    await confirm.click();

    await page.getByText(`Restored ${backup.filename}. A pre-restore backup was created first.`, { exact: false }).waitFor();
    const rows = page.locator('table.backups tbody tr');
    await rows.nth(1).waitFor();
    const kinds = await rows.locator('td:nth-child(3)').allTextContents();
    expect(kinds.sort()).toEqual(['Before restore', 'Manual']);
    const accounts = await app.api<{ name: string }[]>('GET', '/api/lookups/accounts');
    expect(accounts).toEqual([]);
    await screenshot(page, 'backups');
  });

  it('a failed restore keeps the dialog open with the message', async () => {
    const { page } = app;
    const list = await app.api<Backup[]>('GET', '/api/backups');
    const manual = list.find((b) => b.filename.startsWith('manual_'))!;
    // The file disappears behind the page's back: the backend answers 404 with its message.
    await app.api('DELETE', `/api/backups/${manual.filename}`);
    await page.getByRole('button', { name: `Restore ${manual.filename}` }).click();
    const dialog = page.getByRole('dialog', { name: `Restore ${manual.filename}` });
    await dialog.getByLabel('to confirm').fill(`RESTORE ${manual.filename}`);
    await dialog.getByRole('button', { name: 'Restore' }).click();
    await dialog.getByRole('alert').waitFor();
    expect(await dialog.getByRole('alert').textContent()).toContain('Backup file not found');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(await dialog.isVisible()).toBe(false);
  });

  it('a database file that is no database is refused with its message, and nothing is replaced', async () => {
    const { page } = app;
    const before = await app.api<Backup[]>('GET', '/api/backups');
    const bogus = join(app.dataDir, 'journal-copy.db');
    writeFileSync(bogus, 'this is text, not a database\n');
    await page.getByLabel('Database file', { exact: true }).setInputFiles(bogus);
    await page.getByRole('button', { name: 'Import…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Import a database file' });
    await dialog.getByLabel('to confirm').fill('IMPORT DATABASE');
    await dialog.getByRole('button', { name: 'Import database' }).click();
    await dialog.getByRole('alert').waitFor();
    expect(await dialog.getByRole('alert').textContent()).toContain('Selected file is not a valid SQLite database.');
    await screenshot(page, 'backups-import-refused');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect((await app.api<Backup[]>('GET', '/api/backups')).length).toBe(before.length);
  });
});
