#!/usr/bin/perl
# A program packed by tukl whose zip carries lib/pod/perldiag.pod: the
# diagnostics module, patched as the packer patches it, reads its
# explanations from the program's own archive (TUK::read_file on the real
# runtime), not from the machine's perldiag.pod.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Config;
use TukTest qw(run_program scratch_dir slurp);
use PackFixture qw(write_zip module_members packed_env);
use TukDistFixture qw(run_tukl tukl_unavailable);
use TUK::Filter::PatchContent;

if (my $reason = tukl_unavailable()) { plan skip_all => $reason }
my $pod = "$Config{privlibexp}/pod/perldiag.pod";
plan skip_all => 'perldiag.pod is not installed' unless -f $pod;

my $dir = scratch_dir();
my ($module) = grep { -f } map { "$_/diagnostics.pm" } @INC;
my $diagnostics = slurp($module);
TUK::Filter::PatchContent->new->apply(\$diagnostics, $module, 'diagnostics.pm');
# Marked, so that the machine's perldiag.pod cannot pass for it.
(my $perldiag = slurp($pod)) =~ s/An undefined value was used/From the archive: an undefined value was used/;

write_zip("$dir/app.tuk",
    'script/main.pl'       => qq{use diagnostics;\nmy \$x;\nmy \$y = "a" . \$x;\nprint "done\\n";\n},
    'lib/diagnostics.pm'   => $diagnostics,
    module_members('Text::Tabs'),
    'lib/pod/perldiag.pod' => $perldiag);
my $made = run_tukl(['-q', '-B', "-O$dir/app", "$dir/app.tuk"], tmpdir => $dir);
is($made->{status}, 0, 'tukl packs the program') or diag($made->{err});

my $r = run_program(["$dir/app"], env => packed_env(tmpdir => $dir), clear_env => 1);
is($r->{status}, 0, 'the packed program runs') or diag($r->{err});
is($r->{out}, "done\n", 'to its end');
like($r->{err}, qr/\(W uninitialized\) From the archive: an undefined value was used/,
     "the explanation comes from the archive's perldiag.pod");

done_testing;
