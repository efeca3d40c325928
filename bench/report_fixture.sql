-- What the report routes need beyond an imported journal: five-minute candles over the first
-- hour of every closed trade (for the excursion report), and two playbook rules with a check on
-- every closed trade, one in four of them broken (for the adherence and discipline reports).
INSERT OR IGNORE INTO intraday_bars (ticker, interval, bar_datetime, open, high, low, close, volume, source, import_hash)
WITH RECURSIVE step(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM step WHERE k < 11)
SELECT t.ticker, '5m', strftime('%Y-%m-%dT%H:%M:%S', t.open_datetime, '+' || (step.k * 5) || ' minutes'),
       10, 10.5 + step.k * 0.01, 9.5 - step.k * 0.01, 10, 1000, 'bench',
       t.ticker || '|5m|' || strftime('%Y-%m-%dT%H:%M:%S', t.open_datetime, '+' || (step.k * 5) || ' minutes')
FROM trades t CROSS JOIN step
WHERE t.status = 'Closed';

INSERT INTO playbook_rules (setup_id, rule_text, rule_type)
SELECT setup_id, 'Wait for the first pullback', 'entry' FROM setups ORDER BY setup_id LIMIT 1;
INSERT INTO playbook_rules (setup_id, rule_text, rule_type)
SELECT setup_id, 'Stop under the day low', 'stop' FROM setups ORDER BY setup_id LIMIT 1;

INSERT OR IGNORE INTO trade_rule_checks (trade_id, rule_id, followed)
SELECT t.trade_id, r.rule_id, CASE WHEN (t.trade_id + r.rule_id) % 4 = 0 THEN 0 ELSE 1 END
FROM trades t CROSS JOIN (SELECT rule_id FROM playbook_rules ORDER BY rule_id DESC LIMIT 2) r
WHERE t.status = 'Closed';
