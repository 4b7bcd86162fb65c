<!--$$basepage$$-->
<?php require 'lib.php'; $rows = load(); ?>
<div class="box">
  <h1>Titolo</h1>
  <?php foreach ($rows as $r): ?><p><?= htmlspecialchars($r) ?></p><?php endforeach; ?>
  <p>[[#field=articoli.nome#]]</p>
</div>
<?php echo '</div>';
